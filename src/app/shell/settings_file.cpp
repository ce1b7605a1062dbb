/*
 * Reads settings.json into settings plus a Seen record, and checks that record before each write.
 * The record ties the calls together: the constructor takes one, save compares its stamp with the
 * disk, and a reload or a successful write renews it. Its read state also picks the name an
 * unusable file is kept under.
 */
#include "app/shell/settings_file.hpp"

#include <cstdio>

#include "core/text/text.hpp"

namespace velmora::settings_file {

namespace fs = std::filesystem;
using velmora_core::schedule::Settings;

namespace {

constexpr const char* kFile = "settings.json";

// The name a file this player could not use is kept under, by what was wrong.
const char* kept_name(Read read) {
    switch (read) {
        case Read::Unreadable:
            return "settings.json.unreadable";
        case Read::Invalid:
            return "settings.json.invalid";
        case Read::Missing:
        case Read::Read:
            return "";
    }
    return "";
}

}  // namespace

Loaded load(const fs::path& data_dir) {
    const fs::path file = data_dir / kFile;
    auto contents = data_folder::read_file(file, SETTINGS_CAP);
    if (!contents) {
        if (contents.error() == std::errc::no_such_file_or_directory)
            return {Settings::first_run(), {Read::Missing, std::nullopt}};
        // The failed read gave no stamp, so it is asked for separately; later checks need it to
        // notice a change.
        return {Settings::defaults(), {Read::Unreadable, data_folder::stamp_of(file)}};
    }
    const Seen read{Read::Read, contents->stamp};
    if (!velmora_core::text::is_valid_utf8(contents->text))
        return {Settings::defaults(), {Read::Unreadable, read.stamp}};
    auto parsed = Settings::from_json(contents->text);
    if (auto* settings = std::get_if<Settings>(&parsed))
        return {std::move(*settings), read};
    return {Settings::defaults(), {Read::Invalid, read.stamp}};
}

SettingsFile::SettingsFile(fs::path data_dir, Seen seen) : data_dir_(std::move(data_dir)), seen_(seen) {}

std::variant<Saved, Settings> SettingsFile::save(const Settings& settings) {
    // The caller gets the other process's settings and nothing is written. seen_ already matches
    // them by then, so a repeated save would replace them.
    if (auto theirs = changed_elsewhere())
        return std::move(*theirs);
    // An empty text means a path could not be written as UTF-8; writing it would
    // leave a settings.json that loads as the defaults, losing every insert.
    const std::string text = settings.to_json();
    if (text.empty()) {
        std::fputs("velmora: settings.json is not saved: an insert's file name is not UTF-8\n", stderr);
        return Saved::Failed;
    }
    const fs::path file = data_dir_ / kFile;
    // Only Unreadable and Invalid yield a name for keeping the old file.
    auto replaced = data_folder::replace_keeping(data_dir_, kFile, text, kept_name(seen_.read));
    if (!replaced) {
        std::fprintf(stderr, "velmora: %s is not saved: %s\n", file.c_str(),
                     replaced.error().message().c_str());
        return Saved::Failed;
    }
    if (replaced->kept) {
        std::fprintf(stderr, "velmora: %s %s; it is kept as %s\n", file.c_str(),
                     seen_.read == Read::Invalid ? "holds no valid settings" : "could not be read",
                     replaced->kept->c_str());
    }
    // Without the new stamp the next check would take this write for another process's change.
    seen_ = {Read::Read, replaced->stamp};
    return Saved::Written;
}

std::optional<Settings> SettingsFile::changed_elsewhere() {
    if (data_folder::stamp_of(data_dir_ / kFile) == seen_.stamp)
        return std::nullopt;
    Loaded loaded = load(data_dir_);
    // Recorded even when the new content is unusable: if a valid file was overwritten with broken
    // text, seen_ becomes Invalid, and the save that called this goes on and keeps that text as
    // settings.json.invalid.
    seen_ = loaded.seen;
    if (seen_.read != Read::Read)
        return std::nullopt;
    return std::move(loaded.settings);
}

}  // namespace velmora::settings_file
