// The thumbnails' decode queue: at most kDecodingAtOnce jobs run at once, each
// on one of as many long-lived worker threads, and jobs still waiting can be
// dropped before they start. A picture decode takes a core for a while; many
// rows asking at once must neither start a thread each nor wake each other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::preview {

// Pictures that decode at the same time; the other jobs wait their turn, so
// that opening the settings window with many inserts leaves the cores to the
// windows and the engine.
inline constexpr std::size_t kDecodingAtOnce = 2;

class DecodeQueue {
public:
    DecodeQueue() = default;
    DecodeQueue(const DecodeQueue&) = delete;
    DecodeQueue& operator=(const DecodeQueue&) = delete;
    // Drops the waiting jobs, lets the running ones finish and joins the workers.
    ~DecodeQueue();

    // Queues `job` behind the others, starting a worker when fewer than
    // kDecodingAtOnce run. False when no worker runs and none could be started.
    // Any thread but a worker.
    bool push(std::function<void()> job);

    // Forgets every job that has not started, and says how many: the last ones
    // pushed, as jobs start in the order they came. Running jobs finish. Any thread.
    std::size_t drop_waiting();

private:
    void work();

    std::mutex lock_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> waiting_;  // Guarded by `lock_`.
    bool stopping_ = false;                      // Guarded by `lock_`.
    // Started on demand, never more than kDecodingAtOnce. Guarded by `lock_`.
    std::vector<std::thread> workers_;
};

}  // namespace velmora::preview
