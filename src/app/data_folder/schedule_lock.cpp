#include "app/data_folder/schedule_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace velmora::data_folder {

namespace fs = std::filesystem;

namespace {

// The lock file, made when missing; never a link, a FIFO waited on or a device.
int open_lock_file(const fs::path& folder) {
    const fs::path file = folder / "schedule.lock";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the lock is taken on: the lock file, else the folder itself; -1 when
// neither can be opened. The folder is followed when it is a link, so every
// spelling of it meets at one file.
int lock_target(const fs::path& folder) {
    const int fd = open_lock_file(folder);
    if (fd >= 0)
        return fd;
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool same_object(int a, int b) {
    struct stat one {};
    struct stat other {};
    return ::fstat(a, &one) == 0 && ::fstat(b, &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

}  // namespace

ScheduleLock::ScheduleLock(fs::path folder) : folder_(std::move(folder)) {}

ScheduleLock::~ScheduleLock() {
    if (held_ >= 0)
        ::close(held_);
}

Schedule ScheduleLock::try_take() {
    std::lock_guard guard(mutex_);
    return take();
}

Schedule ScheduleLock::take() {
    if (let_go_)
        return Schedule::Elsewhere;
    if (held_ >= 0 || without_lock_)
        return Schedule::Runs;
    const bool first = !std::exchange(tried_, true);
    if (first) {
        std::error_code ignored;
        fs::create_directories(folder_, ignored);  // a failure shows as a failed open
    }
    const int fd = lock_target(folder_);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held_ = fd;  // open, and the lock held, until given up
        return Schedule::Runs;
    }
    const bool taken = fd >= 0 && errno == EWOULDBLOCK;
    if (fd >= 0)
        ::close(fd);
    without_lock_ = first && !taken;
    return without_lock_ ? Schedule::Runs : Schedule::Elsewhere;
}

Schedule ScheduleLock::check() {
    std::lock_guard guard(mutex_);
    if (held_ < 0)
        return take();
    const int fd = lock_target(folder_);
    if (fd < 0)
        return Schedule::Runs;  // nothing at the path to contend for: the lock held stays
    if (same_object(fd, held_)) {
        ::close(fd);
        return Schedule::Runs;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        if (!taken)
            return Schedule::Runs;
        ::close(std::exchange(held_, -1));
        return Schedule::Elsewhere;
    }
    ::close(std::exchange(held_, fd));
    return Schedule::Runs;
}

void ScheduleLock::let_go() {
    std::lock_guard guard(mutex_);
    let_go_ = true;
    if (held_ >= 0)
        ::close(std::exchange(held_, -1));
}

}  // namespace velmora::data_folder
