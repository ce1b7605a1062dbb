#include "app/data_folder/data_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

std::error_code write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return last_error();
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

// Writes the file whole and flushes it to the disk before it is renamed.
std::error_code write_durably(const fs::path& file, std::string_view text) {
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return last_error();
    if (auto error = write_all(fd.get(), text))
        return error;
    if (::fsync(fd.get()) != 0)
        return last_error();
    return fd.close();
}

}  // namespace

std::expected<std::string, std::error_code> read_capped(const fs::path& file, std::size_t cap) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(last_error());
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(last_error());
        if (got == 0)
            return text;
        if (text.size() + static_cast<std::size_t>(got) > cap)
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::expected<void, std::error_code> replace(const fs::path& folder, std::string_view name,
                                             std::string_view text) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected(error);
    const fs::path temporary = folder / (std::string(name) + ".tmp");
    if (auto failed = write_durably(temporary, text)) {
        ::unlink(temporary.c_str());  // a full disk leaves no empty or partial file behind
        return std::unexpected(failed);
    }
    if (::rename(temporary.c_str(), (folder / name).c_str()) != 0)
        return std::unexpected(last_error());
    // The rename itself reaches the disk with the folder. The new file is in
    // place either way; a folder that cannot be flushed changes nothing now.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return {};
}

Schedule lock_schedule(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Schedule::Runs;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Schedule::Runs;  // the descriptor stays open, and the lock held, until the process ends
    const bool taken = errno == EWOULDBLOCK;
    ::close(fd);
    return taken ? Schedule::Elsewhere : Schedule::Runs;
}

}  // namespace velmora::data_folder
