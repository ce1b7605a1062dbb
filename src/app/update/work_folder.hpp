// The update's work folder: a folder of this player's own in this user's
// update folder, made afresh for every download and held with a lock for as
// long as its player may still need it. Another player's download clears only
// the work folders nobody holds (their players have ended, whatever process-id
// namespace they ran in). Every folder is reached and removed by descriptors,
// so a folder another user can write in never steers the player elsewhere.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/install/folder.hpp"

namespace velmora::update {

// Where this user's update files go, in order of preference.
struct UpdateHome {
    // "Velmora/update" in it: $XDG_CACHE_HOME, else ~/.cache; none without either.
    std::optional<std::filesystem::path> cache;
    // Else "Velmora-update-<user id>" in it; when another user has that name,
    // a fresh private folder in it, "Velmora-update-<user id>-XXXXXX", cleared
    // by a later download once no player holds it.
    std::filesystem::path temporary;
};

// `cache_home` ($XDG_CACHE_HOME) when it is an absolute path, else `home`/.cache
// when `home` is; the system's temporary folder.
UpdateHome update_home(const char* cache_home, const char* home);

// One player's work folder while it holds it.
class WorkFolder {
public:
    WorkFolder(appkit_install::Folder parent, std::string name, appkit_install::Folder own)
        : parent_(std::move(parent)), name_(std::move(name)), own_(std::move(own)) {}

    const appkit_install::Folder& folder() const { return own_; }
    const std::filesystem::path& path() const { return own_.path(); }

    // Removes it with all it holds.
    void remove() const;

private:
    appkit_install::Folder parent_;
    std::string name_;
    appkit_install::Folder own_;  // its descriptor holds the lock
};

// This player's work folder, shared by the updater and its download threads.
class WorkPlace {
public:
    explicit WorkPlace(UpdateHome home) : home_(std::move(home)) {}

    // Held by a download for its whole run: a download that was cancelled or
    // abandoned finishes with the work folder before the next one renews it.
    std::mutex& downloads() { return downloads_; }

    // For a new download: this player's previous work folder removed and a
    // fresh, empty one made and held; none when no folder could be made (or
    // after `close`).
    std::shared_ptr<const WorkFolder> renew();

    // The work folder of the last download; none before it.
    std::shared_ptr<const WorkFolder> current() const;

    // At quit: removes the current work folder; no download makes another.
    void close();

private:
    std::shared_ptr<const WorkFolder> make() const;

    const UpdateHome home_;
    std::mutex downloads_;
    mutable std::mutex mutex_;
    std::shared_ptr<const WorkFolder> current_;  // guarded by mutex_
    bool closed_ = false;                        // guarded by mutex_
};

}  // namespace velmora::update
