// The user's settings document: scheduled inserts and five switches, with the
// exact text form of settings.json. Knows nothing of the application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora_core::schedule {

// What happens when an insert falls due while the main video is paused or absent.
enum class Idle : std::uint8_t { Show = 0, Skip = 1 };
// How an insert picture of another shape than the picture area is scaled.
enum class InsertFit : std::uint8_t { Fit = 0, Fill = 1 };

// Paths compare component by component: "a//b/./c/" equals "a/b/c".
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

struct Insert {
    std::filesystem::path path;  // not used while `builtin` is set; may be empty
    std::uint32_t time = 0;      // whole seconds after local midnight
    bool enabled = false;
    bool builtin = false;  // play the built-in fragment instead of `path`

    friend bool operator==(const Insert& a, const Insert& b);
};

struct Settings;
// The settings read, or the reader's message with line and column when known.
// (Core avoids std::expected so that clang can build it for fuzzing.)
using SettingsOrError = std::variant<Settings, std::string>;

struct Settings {
    std::vector<Insert> inserts;  // the position is the insert's index everywhere
    Idle idle = Idle::Show;
    InsertFit insert_fit = InsertFit::Fit;
    bool rewind_at_end = true;
    bool insert_muted = false;
    bool check_updates = true;

    static Settings defaults();   // every field at its default
    static Settings first_run();  // defaults plus the built-in insert at 09:00:00

    // Indented JSON in the fixed key order; empty when a path is not UTF-8.
    std::string to_json() const;
    // Strict reader of settings.json; never returns partial settings.
    static SettingsOrError from_json(std::string_view text);

    friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace velmora_core::schedule
