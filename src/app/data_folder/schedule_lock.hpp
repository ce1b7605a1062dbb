// One player per data folder runs the schedule: the one that holds the
// folder's lock. Every player of a folder contends for the same lock, the file
// schedule.lock inside it, whatever its environment; the system drops the lock
// when its process ends, however it ends. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>

namespace velmora::data_folder {

enum class Schedule : std::uint8_t {
    Runs,       // this process fires the inserts
    Elsewhere,  // another running player holds the lock
};

class ScheduleLock {
public:
    explicit ScheduleLock(std::filesystem::path folder);
    ~ScheduleLock();
    ScheduleLock(const ScheduleLock&) = delete;
    ScheduleLock& operator=(const ScheduleLock&) = delete;

    // Tries to take the lock without waiting; once taken it is kept for the
    // life of this object. The folder is made (with its parents) when missing,
    // so that every player locks the same file from the first start on. The
    // lock file is made 0600, so that no other user can open it and hold the
    // lock; where it cannot be made (a read-only folder), the folder itself is
    // locked. When no lock can be taken at all (a folder that cannot be made, a
    // file system without locks), nobody can be known to run the schedule, so
    // this process does.
    Schedule try_take();

private:
    std::filesystem::path folder_;
    int held_ = -1;  // the locked descriptor
};

}  // namespace velmora::data_folder
