// One player per data folder runs the schedule: the one that holds the
// folder's lock. Every player of a folder contends for the same lock, whatever
// its environment; the system drops the lock when its process ends, however it
// ends, and a quitting player lets go of it first. Safe from any thread.
//
// The lock lies on the file schedule.lock inside the folder, made 0600 so that
// no other user can open it and hold the lock. (A lock on the folder itself
// would not depend on its permissions, but anyone allowed to read the folder
// could hold it, and keep every player of the folder from its inserts.) Where
// the file cannot be made, in a read-only folder, the folder itself is locked.
// Either place can change under a running player: the file removed, the folder
// removed and made again, the folder made writable. A holder then holds a lock
// nobody else contends for, so it looks again once a second (check).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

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

    // Tries to take the lock without waiting; once taken it is kept until check
    // finds it is no longer the folder's, or let_go. Cheap while held: the
    // engine asks at every tick. The first try makes the folder (with its
    // parents) when missing, so that every player locks the same file from the
    // first start on; later tries make the lock file but never the folder, which
    // the user may be replacing. When the first try can take no lock at all (a
    // folder that cannot be made, a file system without locks), nobody can be
    // known to run the schedule, so this process does, for good. A later try
    // that can take none waits on: a player held the lock before.
    Schedule try_take();

    // Once a second: the holder makes sure the lock it holds is the one at the
    // folder's path (device and inode). When it is not, it contends for that
    // one, and gives the schedule up when another player holds it. Without the
    // lock, a try_take.
    Schedule check();

    // The first step of quitting: the lock is let go of at once, for whoever
    // waits, and never taken again by this object.
    void let_go();

private:
    Schedule take();

    std::mutex mutex_;
    const std::filesystem::path folder_;
    int held_ = -1;              // the locked descriptor; guarded by mutex_, as are the flags
    bool tried_ = false;         // the first try was made
    bool without_lock_ = false;  // the first try could lock nothing: runs without a lock
    bool let_go_ = false;
};

}  // namespace velmora::data_folder
