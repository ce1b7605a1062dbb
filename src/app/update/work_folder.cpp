#include "app/update/work_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace velmora::update {

namespace {

namespace fs = std::filesystem;
using appkit_install::Folder;

// This version's work folders are named so; older players named theirs by
// their process ids. Nothing else in the update folder is ever cleared.
constexpr std::string_view kWorkPrefix = "player-";

bool is_work_folder_name(std::string_view name) {
    const bool process_id =
        !name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
    return process_id || name.starts_with(kWorkPrefix);
}

// This user's folders in the temporary folder: the one shared name, and behind
// it a dash and six letters or digits (as `make_fresh` names them) for a folder
// of one run's own when another user has the shared name.
std::string temporary_name() {
    return "Velmora-update-" + std::to_string(::geteuid());
}

bool is_fallback_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix))
        return false;
    const auto tail = name.substr(prefix.size());
    return tail.size() == 6 && std::ranges::all_of(tail, [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

bool absolute(const char* value) {
    return value != nullptr && value[0] == '/';
}

bool lock(const Folder& folder, int how) {
    int result = 0;
    do {
        result = ::flock(folder.fd(), how);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Clears the work folders in `updates` that no player holds. A folder whose
// lock cannot be had at all is taken for held.
void clear_abandoned(const Folder& updates) {
    for (const auto& name : appkit_install::entries(updates)) {
        if (!is_work_folder_name(name))
            continue;
        auto work = appkit_install::enter_existing(updates, name);
        if (work && lock(*work, LOCK_EX | LOCK_NB))
            appkit_install::remove_folder(updates, name, *work);
    }
}

// Anyone may make a folder of any name in the shared temporary folder: only one
// of this user's own that no one else can change is ever cleared.
bool is_own_private(const Folder& folder) {
    struct stat status {};
    return ::fstat(folder.fd(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

// Clears the fallback folders in `temporary` (named `prefix` and six letters
// or digits) that no player holds. Every download looks here, wherever it
// goes itself: a fallback folder's image would otherwise stay until the next
// boot, in memory where the temporary folder lives there.
void clear_abandoned_fallbacks(const Folder& temporary, std::string_view prefix) {
    for (const auto& name : appkit_install::entries(temporary)) {
        if (!is_fallback_name(name, prefix))
            continue;
        auto fallback = appkit_install::enter_existing(temporary, name);
        if (fallback && is_own_private(*fallback) && lock(*fallback, LOCK_EX | LOCK_NB))
            appkit_install::remove_folder(temporary, name, *fallback);
    }
}

// `folder` is still the entry `name` of `parent`.
bool still_named(const Folder& parent, const std::string& name, const Folder& folder) {
    struct stat entry {};
    struct stat own {};
    return ::fstatat(parent.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(folder.fd(), &own) == 0 && entry.st_dev == own.st_dev && entry.st_ino == own.st_ino;
}

// A fresh fallback folder of this run's own in `temporary`, held. No lock on a
// parent keeps another player from clearing it between its making and its
// lock, so it counts only when it is still in place once held.
std::shared_ptr<const WorkFolder> make_fallback(Folder temporary, const std::string& prefix) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto fresh = appkit_install::make_fresh(temporary, prefix);
        if (!fresh)
            return nullptr;
        lock(fresh->first, LOCK_SH);  // held until its descriptor closes, with the player at the latest
        if (still_named(temporary, fresh->second, fresh->first))
            return std::make_shared<const WorkFolder>(std::move(temporary), std::move(fresh->second),
                                                      std::move(fresh->first));
    }
    return nullptr;
}

// A fresh work folder in this user's update folder `updates`, held from the
// start; on the way, the work folders of players that have ended are cleared.
std::shared_ptr<const WorkFolder> make_in(Folder updates) {
    // While one player has the update folder locked, no other clears it or makes
    // a work folder in it: a new work folder is never seen before it is held.
    // Where such locks cannot be had (some network file systems), nothing is
    // cleared.
    const bool exclusive = lock(updates, LOCK_EX);
    if (exclusive)
        clear_abandoned(updates);
    auto fresh = appkit_install::make_fresh(updates, kWorkPrefix);
    if (fresh)
        lock(fresh->first, LOCK_SH);  // held until its descriptor closes, with the player at the latest
    if (exclusive)
        lock(updates, LOCK_UN);
    if (!fresh)
        return nullptr;
    return std::make_shared<const WorkFolder>(std::move(updates), std::move(fresh->second),
                                              std::move(fresh->first));
}

}  // namespace

UpdateHome update_home(const char* cache_home, const char* home) {
    UpdateHome where;
    if (absolute(cache_home))
        where.cache = fs::path(cache_home);
    else if (absolute(home))
        where.cache = fs::path(home) / ".cache";
    std::error_code error;
    where.temporary = fs::temp_directory_path(error);
    if (error)
        where.temporary = "/tmp";
    return where;
}

void WorkFolder::remove() const {
    appkit_install::remove_folder(parent_, name_, own_);
}

std::shared_ptr<const WorkFolder> WorkPlace::make() const {
    using appkit_install::enter_private;
    const std::string name = temporary_name();
    auto temporary = appkit_install::open_start(home_.temporary);
    if (temporary)
        clear_abandoned_fallbacks(*temporary, name + "-");
    if (home_.cache) {
        if (auto start = appkit_install::open_start(*home_.cache)) {
            if (auto velmora = enter_private(*start, "Velmora")) {
                if (auto updates = enter_private(*velmora, "update")) {
                    if (auto work = make_in(std::move(*updates)))
                        return work;
                }
            }
        }
    }
    if (!temporary)
        return nullptr;
    if (auto updates = enter_private(*temporary, name)) {
        if (auto work = make_in(std::move(*updates)))
            return work;
    }
    // Another user has the name: a folder of this run's own.
    return make_fallback(std::move(*temporary), name + "-");
}

std::shared_ptr<const WorkFolder> WorkPlace::renew() {
    std::shared_ptr<const WorkFolder> previous;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return nullptr;
        previous = std::exchange(current_, nullptr);
    }
    if (previous)
        previous->remove();
    auto fresh = make();
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            current_ = fresh;
            return fresh;
        }
    }
    if (fresh)
        fresh->remove();  // the player quit meanwhile
    return nullptr;
}

std::shared_ptr<const WorkFolder> WorkPlace::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void WorkPlace::close() {
    std::shared_ptr<const WorkFolder> last;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        last = std::exchange(current_, nullptr);
    }
    if (last)
        last->remove();
}

}  // namespace velmora::update
