// The text form of recent.json: a JSON array of path strings. Apart from the
// list and its file so that the fuzz build (clang, without std::expected) can
// take it alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::recent {

// The entries of a recent.json text, or none when it is not exactly one JSON
// array of strings (whitespace allowed around tokens) in valid UTF-8.
std::optional<std::vector<std::string>> parse(std::string_view text);

// The text save writes, or none when an entry is not valid UTF-8.
std::optional<std::string> to_json(const std::vector<std::filesystem::path>& entries);

}  // namespace velmora::recent
