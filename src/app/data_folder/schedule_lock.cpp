#include "app/data_folder/schedule_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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
    std::error_code ignored;
    fs::create_directories(folder, ignored);  // a failure shows as a failed open
    const int fd = open_lock_file(folder);
    if (fd >= 0)
        return fd;
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

ScheduleLock::ScheduleLock(fs::path folder) : folder_(std::move(folder)) {}

ScheduleLock::~ScheduleLock() {
    if (held_ >= 0)
        ::close(held_);
}

Schedule ScheduleLock::try_take() {
    if (held_ >= 0)
        return Schedule::Runs;
    const int fd = lock_target(folder_);
    if (fd < 0)
        return Schedule::Runs;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held_ = fd;  // open, and the lock held, until this object goes
        return Schedule::Runs;
    }
    const bool taken = errno == EWOULDBLOCK;
    ::close(fd);
    return taken ? Schedule::Elsewhere : Schedule::Runs;
}

}  // namespace velmora::data_folder
