#include "app/data_folder/data_folder.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

#include "core/io/write.hpp"

namespace velmora::data_folder {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Closes the descriptor when it goes.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, giving the error a close reports (a delayed write may fail here).
    std::error_code close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? std::error_code{} : last_error();
    }

private:
    int fd_;
};

Stamp stamp_from(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// A regular file's stamp; the error read_file documents for anything else.
std::expected<Stamp, std::error_code> regular_stamp(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::unexpected(last_error());
    if (S_ISDIR(info.st_mode))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return stamp_from(info);
}

// Opens without following a link or waiting for a FIFO's other end; the
// descriptor blocks again afterwards, as a regular file's always does.
int open_no_wait(const fs::path& file, int flags, mode_t mode = 0) {
    const int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// What a chain of links starting at a name ends at.
enum class Found : std::uint8_t { Nothing, Regular, Other };
struct End {
    fs::path path;
    Found found;
};

// The kernel's own limit on links in one lookup.
constexpr int kMaxLinks = 40;

// Follows `file`'s links one by one, as the kernel would, so that a save knows
// which file it replaces; a chain that does not end counts as Other.
End end_of_links(const fs::path& file) {
    fs::path at = file;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0)
            return {at, errno == ENOENT ? Found::Nothing : Found::Other};
        if (!S_ISLNK(info.st_mode))
            return {at, S_ISREG(info.st_mode) ? Found::Regular : Found::Other};
        std::error_code error;
        const fs::path next = fs::read_symlink(at, error);
        if (error)
            return {at, Found::Other};
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return {file, Found::Other};
}

// read_file's error for what `file` leads to when it is not a regular file.
std::error_code not_regular(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return last_error();
    return std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                      : std::errc::invalid_argument);
}

// A save's temporary file is named after the file it replaces, then ".tmp-"
// and six random letters: each save has its own, so two players saving one
// file never rename each other's half-written file into place.
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLetters = 6;
// Names tried before a save gives up; each is taken only by a chance of one in
// 56 billion.
constexpr int kTemporaryTries = 100;

std::string random_letters() {
    std::uint8_t bytes[kRandomLetters];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet, early at boot: O_EXCL still keeps names apart, the
        // clock only makes a clash unlikely.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t seed =
            static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::gettid()) << 32);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(seed);
            seed = seed * 6364136223846793005u + 1442695040888963407u;
        }
    }
    std::string letters;
    for (const std::uint8_t byte : bytes)
        letters += kLetters[byte % kLetters.size()];
    return letters;
}

// Whether `name` is one a save of `file_name` gives its temporary file, or the
// one fixed name saves gave it before each had its own.
bool is_temporary_of(std::string_view name, std::string_view file_name) {
    if (!name.starts_with(file_name))
        return false;
    name.remove_prefix(file_name.size());
    if (name == ".tmp")
        return true;
    if (!name.starts_with(kTemporaryMark))
        return false;
    name.remove_prefix(kTemporaryMark.size());
    return name.size() == kRandomLetters &&
           std::ranges::all_of(name, [](char c) { return kLetters.find(c) != std::string_view::npos; });
}

struct Temporary {
    fs::path path;
    Fd fd;
};

// A new file of its own name beside `target`, made with `mode` less the umask.
// O_EXCL never opens what another save made, nor a link or a FIFO.
std::expected<Temporary, std::error_code> create_temporary(const fs::path& target, mode_t mode) {
    for (int tries = 0; tries < kTemporaryTries; ++tries) {
        fs::path path = target;
        path += std::string(kTemporaryMark) + random_letters();
        Fd fd(open_no_wait(path, O_WRONLY | O_CREAT | O_EXCL, mode));
        if (fd.get() >= 0)
            return Temporary{std::move(path), std::move(fd)};
        if (errno != EEXIST)
            return std::unexpected(last_error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

struct Written {
    fs::path temporary;
    Stamp stamp;
};

// Writes a new file beside `target` whole and flushes it to the disk, ready
// to be renamed over `target`; a failure removes it. Given the permissions of
// the file it replaces, it has them before it holds anything; else the umask's.
std::expected<Written, std::error_code> write_durably(const fs::path& target, std::optional<mode_t> mode,
                                                      std::string_view text) {
    auto temporary = create_temporary(target, mode.value_or(0666));
    if (!temporary)
        return std::unexpected(temporary.error());
    Fd& fd = temporary->fd;
    const auto stamp = [&]() -> std::expected<Stamp, std::error_code> {
        // The umask applied at creation already keeps it no wider than the old
        // file, so a file system without modes changes nothing here.
        if (mode)
            ::fchmod(fd.get(), *mode);
        if (auto error = velmora_core::io::write_all(fd.get(), text))
            return std::unexpected(error);
        if (::fsync(fd.get()) != 0)
            return std::unexpected(last_error());
        auto stamp = regular_stamp(fd.get());
        if (auto error = fd.close())
            return std::unexpected(error);
        return stamp;
    }();
    if (!stamp) {
        // A full disk leaves no empty or partial file behind.
        ::unlink(temporary->path.c_str());
        return std::unexpected(stamp.error());
    }
    return Written{std::move(temporary->path), *stamp};
}

// A save that crashed leaves its temporary file. One unchanged for an hour is
// such a leftover: a live save writes its own within moments, and one stalled
// for longer loses nothing by it, as its rename then fails and the old file
// stays. Only regular files go; a link is never followed.
constexpr std::time_t kLeftoverAge = 3600;

void remove_leftovers(const fs::path& target) {
    const fs::path folder = target.parent_path();
    const std::string file_name = target.filename();
    const std::time_t now = std::time(nullptr);
    std::error_code error;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& at = it->path();
        if (!is_temporary_of(at.filename().native(), file_name))
            continue;
        struct stat info {};
        if (::lstat(at.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_mtim.tv_sec + kLeftoverAge < now)
            ::unlink(at.c_str());
    }
}

// The permission bits of the regular file `file`, which a file replacing it takes.
std::optional<mode_t> permissions_of(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return info.st_mode & 0777;
}

// Flushes a rename in `folder` to the disk. The new file is in place either
// way; a folder that cannot be flushed changes nothing now.
void sync_folder(const fs::path& folder) {
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

// A new file `copy` with what the regular file `file` holds, flushed to the
// disk; errc::file_exists when the name is taken.
std::error_code copy_new(const fs::path& file, const fs::path& copy) {
    Fd from(open_no_wait(file, O_RDONLY));
    if (from.get() < 0)
        return last_error();
    if (auto stamp = regular_stamp(from.get()); !stamp)
        return stamp.error();
    Fd to(open_no_wait(copy, O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (to.get() < 0)
        return last_error();
    const auto copied = [&]() -> std::error_code {
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(from.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return last_error();
            if (got == 0)
                break;
            if (auto error = velmora_core::io::write_all(to.get(), std::string_view(buffer, got)))
                return error;
        }
        if (::fsync(to.get()) != 0)
            return last_error();
        return to.close();
    }();
    if (copied)
        ::unlink(copy.c_str());
    return copied;
}

// Renames `from` to `to` unless `to` is taken (errc::file_exists then).
std::error_code move_new(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL)
        return last_error();
    // A file system without that flag: the name is looked at first instead.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0)
        return std::make_error_code(std::errc::file_exists);
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
}

struct Kept {
    fs::path path;
    fs::path source;
    bool moved = false;  // the source's name is gone until it is put back or replaced
};

// The most kept copies of one file; beyond them a save fails rather than
// overwrite one.
constexpr int kMaxKept = 1000;

// Keeps `source` under the first free `kept_name`[.N] in `folder`: a second
// link to the same file where the file system allows it, else a copy of a
// regular file, else the source moved there: a folder, a FIFO, or a file this
// user may neither link nor read (another user's, left by a run as root),
// which the user's own folder still lets them move.
std::expected<Kept, std::error_code> keep_beside(const fs::path& source, Found found, const fs::path& folder,
                                                 std::string_view kept_name) {
    for (int n = 0; n < kMaxKept; ++n) {
        std::string name(kept_name);
        if (n > 0)
            name.append(".").append(std::to_string(n));
        const fs::path kept = folder / name;
        // The source itself, never what a link at it leads to.
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, kept.c_str(), 0) == 0)
            return Kept{kept, source, false};
        if (errno == EEXIST)
            continue;
        if (found == Found::Regular) {
            const std::error_code copied = copy_new(source, kept);
            if (!copied)
                return Kept{kept, source, false};
            if (copied == std::errc::file_exists)
                continue;
        }
        const std::error_code moved = move_new(source, kept);
        if (!moved)
            return Kept{kept, source, true};
        if (moved != std::errc::file_exists)
            return std::unexpected(moved);
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace

std::optional<Stamp> stamp_of(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return stamp_from(info);
}

std::expected<Contents, std::error_code> read_file(const fs::path& file, std::size_t cap) {
    // Links are followed to a regular file only: what they lead to is looked
    // at before anything is opened, so no device is ever opened.
    const End end = end_of_links(file);
    if (end.found == Found::Nothing)
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    if (end.found == Found::Other)
        return std::unexpected(not_regular(file));
    Fd fd(open_no_wait(end.path, O_RDONLY));
    if (fd.get() < 0)
        return std::unexpected(last_error());
    auto stamp = regular_stamp(fd.get());
    if (!stamp)
        return std::unexpected(stamp.error());
    Contents contents{{}, *stamp};
    std::string& text = contents.text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(last_error());
        if (got == 0)
            return contents;
        if (text.size() + static_cast<std::size_t>(got) > cap)
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::expected<std::string, std::error_code> read_capped(const fs::path& file, std::size_t cap) {
    auto contents = read_file(file, cap);
    if (!contents)
        return std::unexpected(contents.error());
    return std::move(contents->text);
}

std::expected<Stamp, std::error_code> replace(const fs::path& folder, std::string_view name,
                                              std::string_view text) {
    auto replaced = replace_keeping(folder, name, text, {});
    if (!replaced)
        return std::unexpected(replaced.error());
    return replaced->stamp;
}

std::expected<Replaced, std::error_code> replace_keeping(const fs::path& folder, std::string_view name,
                                                         std::string_view text, std::string_view kept_name) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected(error);
    const fs::path entry = folder / name;
    const End end = end_of_links(entry);
    const bool keep = !kept_name.empty() && end.found != Found::Nothing;
    if (end.found == Found::Other && !keep)
        return std::unexpected(not_regular(entry));
    // The file the links lead to is replaced beside itself; anything else is
    // kept and a new file takes the name.
    const fs::path target = end.found == Found::Other ? entry : end.path;
    const auto mode = end.found == Found::Regular ? permissions_of(target) : std::nullopt;
    auto written = write_durably(target, mode, text);
    if (!written)
        return std::unexpected(written.error());
    const fs::path& temporary = written->temporary;
    std::optional<Kept> kept;
    if (keep) {
        auto made = keep_beside(end.found == Found::Regular ? end.path : entry, end.found, folder, kept_name);
        if (!made) {
            ::unlink(temporary.c_str());
            return std::unexpected(made.error());
        }
        kept = std::move(*made);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::error_code failed = last_error();
        ::unlink(temporary.c_str());
        // The old content goes back under its own name; a copy is not needed.
        if (kept && kept->moved)
            ::rename(kept->path.c_str(), kept->source.c_str());
        else if (kept)
            ::unlink(kept->path.c_str());
        return std::unexpected(failed);
    }
    remove_leftovers(target);
    sync_folder(target.parent_path());
    if (kept)
        sync_folder(folder);
    return Replaced{written->stamp, kept ? std::optional(kept->path) : std::nullopt};
}

std::expected<void, std::error_code> append(const fs::path& file, std::string_view text) {
    Fd fd(open_no_wait(file, O_WRONLY | O_APPEND | O_CREAT, 0666));
    if (fd.get() < 0)
        return std::unexpected(last_error());
    if (auto stamp = regular_stamp(fd.get()); !stamp)
        return std::unexpected(stamp.error());
    if (auto error = velmora_core::io::write_all(fd.get(), text))
        return std::unexpected(error);
    if (auto error = fd.close())
        return std::unexpected(error);
    return {};
}

}  // namespace velmora::data_folder
