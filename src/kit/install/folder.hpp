// Folders walked by descriptors: each step below a starting folder is opened
// relative to the folder above it and never through a link, and removal goes
// by the folder's descriptor too, so that nobody who renames or swaps a name
// in between can steer a later step somewhere else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appkit_install {

// An open folder and the path it was reached by; the descriptor goes with it.
class Folder {
public:
    Folder() = default;
    Folder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// The folder at `path`, links followed (it is the user's own choice of place),
// created with its missing parents (0700) when absent. None when it is no
// folder, or when another user could rename what is in it: it must be root's
// or this user's, and others may write in it only when each entry stays its
// owner's (the sticky bit, as on /tmp).
std::optional<Folder> open_start(const std::filesystem::path& path);

// `name` in `parent`, created (0700) when missing. None unless it is a folder,
// not a link, and this user's own; group and other permission bits found on it
// are cleared, so that no one else can change what is in it.
std::optional<Folder> enter_private(const Folder& parent, std::string_view name);

// A new folder in `parent`, named `prefix` and six random letters and digits
// (as mkdtemp makes one), with permission bits 0700; its name with it.
std::optional<std::pair<Folder, std::string>> make_fresh(const Folder& parent, std::string_view prefix);

// The folder `name` in `parent` as it is, when it is one and not a link.
std::optional<Folder> enter_existing(const Folder& parent, std::string_view name);

// The names of the entries of `folder`, "." and ".." left out.
std::vector<std::string> entries(const Folder& folder);

// Removes everything `folder` holds and then `folder` itself, the entry `name`
// of `parent`; never follows a link, ignores errors.
void remove_folder(const Folder& parent, std::string_view name, const Folder& folder);

}  // namespace appkit_install
