// The last ten main videos the user opened, newest first, for the home screen.
// Kept in recent.json in the data folder as a JSON array of path strings; the
// file (or the one a link there leads to) is always replaced whole (write
// recent.json.tmp, then rename). Main thread only.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/recent/recent_json.hpp"

namespace velmora::recent {

inline constexpr std::size_t LIMIT = 10;

// The largest recent.json read; a larger one counts as malformed. Ten entries
// of the longest path (4096 bytes, each byte at most six once escaped) take
// about 246 KB; this leaves four times that.
inline constexpr std::size_t FILE_CAP = 1024 * 1024;

class Recent {
public:
    Recent() = default;

    // recent.json in `data_dir`, read through links, by the loading rules: the
    // file's order, the first occurrence of each path, its first ten distinct
    // entries. A file that is missing, unreadable, larger than FILE_CAP or not
    // a JSON array of strings gives the empty list.
    static Recent load(const std::filesystem::path& data_dir);

    // Puts `path` at the head, removing every entry equal to it component by
    // component, and keeps the first ten.
    void remember(std::filesystem::path path);

    // Copies of the entries that name existing regular files (symbolic links
    // followed), in list order.
    std::vector<std::filesystem::path> existing() const;

    // Replaces recent.json in `data_dir` durably, creating the folder, with
    // every entry whose name is UTF-8 (no other can be written as JSON text).
    // A recent.json that could not be read or is no such list is first kept
    // as recent.json.unreadable or recent.json.invalid (data_folder::
    // replace_keeping). Fails with the file system's error, leaving the files
    // as they were. Standard error tells of every copy kept and every failure.
    std::expected<void, std::error_code> save(const std::filesystem::path& data_dir) const;

    const std::vector<std::filesystem::path>& entries() const { return entries_; }

private:
    std::vector<std::filesystem::path> entries_;  // newest first
};

// True when the two paths name the same components: repeated separators, "."
// and a trailing separator do not matter; ".." and letter case do.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace velmora::recent
