// Small helpers for tests that work with real files: a scratch folder that is
// removed with its contents, reading a whole file, its lines, and what a folder
// holds.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::testing {

class TempDir {
public:
    // A new folder in `parent`, by default the system's temporary folder.
    explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / "velmora-test-XXXXXX").string();
        // Without its folder a test would work in whatever folder it runs in.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text's lines, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What the `folders` of `root` hold, links not followed: one "name -> target"
// for a link, else "name = what" per entry, in name order (names relative to
// `root`), joined by "; ", where what is "folder", "fifo", or `label` of a
// regular file's text.
inline std::string listing(const std::filesystem::path& root, const std::vector<std::string>& folders,
                           const std::function<std::string(const std::string&)>& label) {
    namespace fs = std::filesystem;
    std::vector<std::string> lines;
    for (const auto& folder : folders) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const fs::path& at = entry.path();
            std::string line = at.lexically_relative(root).string();
            if (entry.is_symlink())
                line += " -> " + fs::read_symlink(at).string();
            else if (entry.is_directory())
                line += " = folder";
            else if (entry.is_fifo())
                line += " = fifo";
            else
                line += " = " + label(read_file(at));
            lines.push_back(std::move(line));
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const auto& line : lines)
        joined += (joined.empty() ? "" : "; ") + line;
    return joined;
}

// A file name that fits in a folder but leaves no room for the name of a
// temporary file made from it: a save through a link to a file of this name
// fails at its first step, whoever runs it.
inline const std::string& name_without_room() {
    static const std::string name(252, 'n');
    return name;
}

// A scratch folder holding a data folder and a folder outside it (where a
// link in the data folder may lead), and what both hold (see `listing`).
struct DataFolderScratch {
    TempDir scratch;
    std::filesystem::path data = scratch.path() / "data";
    std::filesystem::path outside = scratch.path() / "outside";

    DataFolderScratch() {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(outside);
    }
    std::string disk(const std::function<std::string(const std::string&)>& label) const {
        return listing(scratch.path(), {"data", "outside"}, label);
    }
};

}  // namespace velmora::testing
