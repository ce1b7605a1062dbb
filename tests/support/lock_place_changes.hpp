// The ways a data folder's lock can stop being the one a player holds while
// it holds it: a user removing the lock file, resetting the whole folder by
// hand, or making a read-only folder writable (so the lock moves from the
// folder to a new lock file).
#pragma once

#include <filesystem>

namespace velmora::testing {

struct LockPlaceChange {
    const char* what;
    std::filesystem::perms folder_at_start;
    void (*change)(const std::filesystem::path& folder);
};

inline constexpr LockPlaceChange lock_place_changes[] = {
    {"the lock file removed", std::filesystem::perms::owner_all,
     [](const std::filesystem::path& folder) { std::filesystem::remove(folder / "schedule.lock"); }},
    {"the folder removed and made again", std::filesystem::perms::owner_all,
     [](const std::filesystem::path& folder) {
         std::filesystem::remove_all(folder);
         std::filesystem::create_directory(folder);
     }},
    {"a read-only folder made writable",
     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec,
     [](const std::filesystem::path& folder) {
         std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
     }},
};

}  // namespace velmora::testing
