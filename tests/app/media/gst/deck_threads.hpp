// How many of the process's threads are decks' keeper threads ("deck"): each
// holds its pipeline until it has taken it down, so their number coming back
// to 0 shows that no deck left a pipeline or a thread behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace velmora::media::gst::testing {

inline int deck_threads() {
    int count = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "deck" ? 1 : 0;
    }
    return count;
}

// True once no keeper thread is left; false when some are still there at the
// deadline.
inline bool deck_threads_end(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (deck_threads() > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace velmora::media::gst::testing
