/*
 * Opens, creates, lists and empties folders through descriptors, so steps below the start folder
 * are resolved from a folder already held open. open_start yields the first Folder from a path;
 * enter_private, enter_existing and make_fresh go one plain name down, and remove_folder takes a
 * child away again. Failed opening gives an empty optional, while listing and removal report no
 * failure.
 */
#include "kit/install/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace appkit_install {

namespace {

// A folder below another, never through a link.
constexpr int kEnter = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One plain name: never a path, the folder itself or its parent.
bool is_entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Creates `folder` and its missing parents with 0700; true when it exists afterwards.
bool create_missing(const std::filesystem::path& folder) {
    // EEXIST also covers a file of that name, which open_start's O_DIRECTORY then refuses.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    const auto parent = folder.parent_path();
    if (errno != ENOENT || parent.empty() || parent == folder || !create_missing(parent))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

std::vector<std::string> names_in(int fd) {
    std::vector<std::string> names;
    // A description of its own: the listing moves no position another reader shares.
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return names;
    // On success the stream owns `listing` and closedir releases it; only a failure needs the
    // close by hand.
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

void remove_inside_fd(int fd);

// `name` in `parent` with all it holds.
void remove_entry_fd(int parent, const std::string& name) {
    // Anything but a folder goes at once, a link as the link itself.
    if (::unlinkat(parent, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    // unlinkat reports a folder as EISDIR on Linux and EPERM under POSIX. EPERM has other causes
    // too; O_DIRECTORY then refuses what is not a folder, and the entry stays.
    const int child = ::openat(parent, name.c_str(), kEnter);
    if (child < 0)
        return;
    remove_inside_fd(child);
    ::close(child);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

void remove_inside_fd(int fd) {
    // The names are collected before any removal, so deleting does not disturb a running listing,
    // and each level of recursion keeps one descriptor open.
    for (const auto& name : names_in(fd))
        remove_entry_fd(fd, name);
}

}  // namespace

Folder::~Folder() {
    if (fd_ >= 0)
        ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        // The source is left at -1, so one object alone closes the descriptor.
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

std::optional<Folder> open_start(const std::filesystem::path& path) {
    if (path.empty() || !create_missing(path))
        return std::nullopt;
    // The Folder takes the descriptor before the checks, so each early return closes it. Links in
    // the start path are followed.
    Folder folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
    struct stat status {};
    if (folder.fd() < 0 || ::fstat(folder.fd(), &status) != 0)
        return std::nullopt;
    const bool trusted_owner = status.st_uid == ::geteuid() || status.st_uid == 0;
    // In a folder everyone may write, the sticky bit keeps users from renaming or deleting others'
    // entries: mode 1777 passes, 0777 does not.
    const bool entries_stay_their_owners = (status.st_mode & S_IWOTH) == 0 || (status.st_mode & S_ISVTX) != 0;
    if (!trusted_owner || !entries_stay_their_owners)
        return std::nullopt;
    return folder;
}

std::optional<Folder> enter_private(const Folder& parent, std::string_view name) {
    if (!is_entry_name(name))
        return std::nullopt;
    const std::string entry(name);
    // An existing entry is accepted for now; kEnter refuses a link or a file, and the owner check
    // below a folder of another user, root included.
    if (::mkdirat(parent.fd(), entry.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    Folder folder(::openat(parent.fd(), entry.c_str(), kEnter), parent.path() / entry);
    struct stat status {};
    if (folder.fd() < 0 || ::fstat(folder.fd(), &status) != 0 || status.st_uid != ::geteuid())
        return std::nullopt;
    // Set on the open folder itself: what is tightened is what was checked.
    if ((status.st_mode & 077) != 0 && ::fchmod(folder.fd(), 0700) != 0)
        return std::nullopt;
    return folder;
}

std::optional<std::pair<Folder, std::string>> make_fresh(const Folder& parent, std::string_view prefix) {
    constexpr std::string_view kSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return std::nullopt;
        std::string name(prefix);
        for (const unsigned char byte : random)
            name += kSymbols[byte % kSymbols.size()];
        if (!is_entry_name(name))
            return std::nullopt;
        // mkdirat fails on a taken name, and that makes the folder fresh; the random symbols only
        // keep such retries rare.
        if (::mkdirat(parent.fd(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        // The mkdirat in there meets the folder just made and accepts EEXIST.
        auto folder = enter_private(parent, name);
        if (!folder)
            return std::nullopt;
        return std::pair{std::move(*folder), std::move(name)};
    }
    return std::nullopt;
}

// Creates nothing and tests neither owner nor mode, unlike enter_private.
std::optional<Folder> enter_existing(const Folder& parent, std::string_view name) {
    if (!is_entry_name(name))
        return std::nullopt;
    const std::string entry(name);
    Folder folder(::openat(parent.fd(), entry.c_str(), kEnter), parent.path() / entry);
    if (folder.fd() < 0)
        return std::nullopt;
    return folder;
}

std::vector<std::string> entries(const Folder& folder) {
    return names_in(folder.fd());
}

void remove_folder(const Folder& parent, std::string_view name, const Folder& folder) {
    // Emptied first, since AT_REMOVEDIR takes only an empty folder; `folder` itself stays open
    // until its owner closes it.
    remove_inside_fd(folder.fd());
    if (is_entry_name(name))
        ::unlinkat(parent.fd(), std::string(name).c_str(), AT_REMOVEDIR);
}

}  // namespace appkit_install
