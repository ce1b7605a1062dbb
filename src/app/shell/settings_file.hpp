// settings.json as this player last read or wrote it: read at start, saved
// after every change, and looked at again for what other processes write. A
// link to a regular file is read and written through. A file that could not be
// read or holds no valid settings is kept beside before a save replaces it, and
// a file changed since this player last saw it is never overwritten by this
// player's older copy. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

#include "app/data_folder/data_folder.hpp"
#include "core/schedule/settings.hpp"

namespace velmora::settings_file {

// The largest settings.json read; a larger one counts as unreadable. Each
// insert takes six lines of about 100 bytes plus its path: 16 MiB holds one
// insert for every second of the day with paths of about 100 bytes, far beyond
// any real schedule, while the text and the settings read from it stay a small
// part of the player's memory.
inline constexpr std::size_t SETTINGS_CAP = 16 * 1024 * 1024;

enum class Read : std::uint8_t {
    Missing,     // no file
    Read,        // valid settings
    Invalid,     // read, but not a settings document
    Unreadable,  // there, but not readable as UTF-8 text (no permission, a folder, a FIFO, too large)
};

// What the player knows of the file.
struct Seen {
    Read read = Read::Missing;
    std::optional<data_folder::Stamp> stamp;  // the name's entry when last read or written; none: nothing
};

struct Loaded {
    velmora_core::schedule::Settings settings;
    Seen seen;
};

// settings.json in `data_dir`, read through links: missing (or a link that
// leads nowhere) gives the first-run settings;
// unreadable, larger than SETTINGS_CAP, not UTF-8 or invalid gives the
// defaults. Nothing is written.
Loaded load(const std::filesystem::path& data_dir);

enum class Saved : std::uint8_t { Written, Failed };

class SettingsFile {
public:
    SettingsFile(std::filesystem::path data_dir, Seen seen);

    // Replaces settings.json, or the file its links lead to, with `settings`
    // (data_folder::replace, the folder made first). When another process
    // changed the file since this one last saw it and it now holds valid
    // settings, nothing is written and those settings are given instead. What
    // could not be read is first kept as settings.json.unreadable, and what
    // holds no valid settings as settings.json.invalid (or the first of .1,
    // .2 ... not taken). Standard error tells of every copy kept and every save
    // that fails; a failed save leaves the files as they were.
    std::variant<Saved, velmora_core::schedule::Settings> save(
        const velmora_core::schedule::Settings& settings);

    // The settings another process wrote since this one last saw the file;
    // none while it is unchanged, and none when it now holds no valid settings.
    std::optional<velmora_core::schedule::Settings> changed_elsewhere();

private:
    std::filesystem::path data_dir_;
    Seen seen_;
};

}  // namespace velmora::settings_file
