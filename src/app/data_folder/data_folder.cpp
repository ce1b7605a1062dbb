#include "app/data_folder/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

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

// Writes the file whole and flushes it to the disk before it is renamed. The
// file is made new: whatever had the name (a link, a FIFO) is removed, never
// opened.
std::expected<Stamp, std::error_code> write_durably(const fs::path& file, std::string_view text) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(last_error());
    Fd fd(open_no_wait(file, O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (fd.get() < 0)
        return std::unexpected(last_error());
    if (auto error = velmora_core::io::write_all(fd.get(), text))
        return std::unexpected(error);
    if (::fsync(fd.get()) != 0)
        return std::unexpected(last_error());
    auto stamp = regular_stamp(fd.get());
    if (auto error = fd.close())
        return std::unexpected(error);
    return stamp;
}

}  // namespace

std::optional<Stamp> stamp_of(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0)
        return std::nullopt;
    return stamp_from(info);
}

std::expected<Contents, std::error_code> read_file(const fs::path& file, std::size_t cap) {
    Fd fd(open_no_wait(file, O_RDONLY));
    if (fd.get() < 0)
        return std::unexpected(errno == ELOOP ? std::make_error_code(std::errc::too_many_symbolic_link_levels)
                                              : last_error());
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
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected(error);
    const fs::path temporary = folder / (std::string(name) + ".tmp");
    auto written = write_durably(temporary, text);
    if (!written) {
        ::unlink(temporary.c_str());  // a full disk leaves no empty or partial file behind
        return std::unexpected(written.error());
    }
    if (::rename(temporary.c_str(), (folder / name).c_str()) != 0)
        return std::unexpected(last_error());
    // The rename itself reaches the disk with the folder. The new file is in
    // place either way; a folder that cannot be flushed changes nothing now.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return written;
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
