// The name by which a file is shown to people: in the window title, the home
// screen's recent list and the settings window's insert rows alike.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora_core::text {

// The path's last component as UTF-8 (invalid bytes repaired), skipping "."
// components and trailing separators, so "/v/a.mp4/." is "a.mp4". None when the
// path names no file: empty, a root alone, or ending in "..". Each caller
// chooses what to show instead.
std::optional<std::string> file_name(const std::filesystem::path& path);

}  // namespace velmora_core::text
