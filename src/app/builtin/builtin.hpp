// Where the built-in insert fragment lies: beside the installed program, in
// its shared-data folder, or in the executable's own folder (build tree).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::builtin {

inline constexpr std::string_view file_name = "minute-of-silence.mp4";

// The running program's path; none when it cannot be had.
std::optional<std::filesystem::path> executable();

// The canonical location of the fragment for the running program; none when missing.
std::optional<std::filesystem::path> find();

// The same for a given executable path. Candidates in order: "../share/velmora",
// "../Resources" and the executable's own folder; the first regular file wins.
std::optional<std::filesystem::path> find_near(const std::optional<std::filesystem::path>& executable);

// Where the fragment was expected (the first candidate, not made canonical), or
// the bare file name when the executable's folder is unknown.
std::filesystem::path expected_location(const std::optional<std::filesystem::path>& executable);

// The user's error text for a missing fragment, with its English detail.
std::string missing_text(const std::optional<std::filesystem::path>& executable);

}  // namespace velmora::builtin
