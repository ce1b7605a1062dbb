#include "app/shell/settings_file.hpp"

#include <cerrno>
#include <cstdio>

#include "core/text/text.hpp"

namespace velmora::settings_file {

namespace fs = std::filesystem;
using velmora_core::schedule::Settings;

namespace {

constexpr const char* kFile = "settings.json";
constexpr const char* kKept = "settings.json.unreadable";

}  // namespace

Loaded load(const fs::path& data_dir) {
    const fs::path file = data_dir / kFile;
    auto contents = data_folder::read_file(file, SETTINGS_CAP);
    if (!contents) {
        if (contents.error() == std::errc::no_such_file_or_directory)
            return {Settings::first_run(), {Read::Missing, std::nullopt}};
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
    if (auto theirs = changed_elsewhere())
        return std::move(*theirs);
    if (seen_.read == Read::Unreadable && !keep_unreadable_beside())
        return Saved::Failed;
    // An empty text means a path could not be written as UTF-8; writing it would
    // leave a settings.json that loads as the defaults, losing every insert.
    const std::string text = settings.to_json();
    if (text.empty()) {
        std::fputs("velmora: settings.json is not saved: an insert's file name is not UTF-8\n", stderr);
        return Saved::Failed;
    }
    auto written = data_folder::replace(data_dir_, kFile, text);
    if (!written)
        return Saved::Failed;
    seen_ = {Read::Read, *written};
    return Saved::Written;
}

std::optional<Settings> SettingsFile::changed_elsewhere() {
    if (data_folder::stamp_of(data_dir_ / kFile) == seen_.stamp)
        return std::nullopt;
    Loaded loaded = load(data_dir_);
    seen_ = loaded.seen;
    if (seen_.read != Read::Read)
        return std::nullopt;
    return std::move(loaded.settings);
}

bool SettingsFile::keep_unreadable_beside() {
    const fs::path file = data_dir_ / kFile;
    const fs::path kept = data_dir_ / kKept;
    if (::rename(file.c_str(), kept.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr,
                     "velmora: %s could not be read nor kept aside as %s; the settings are not saved\n",
                     file.c_str(), kept.c_str());
        return false;
    }
    std::fprintf(stderr, "velmora: %s could not be read; it is kept as %s\n", file.c_str(), kept.c_str());
    seen_ = {Read::Missing, std::nullopt};
    return true;
}

}  // namespace velmora::settings_file
