// The thumbnails' decode queue: at most kDecodingAtOnce jobs run at once, each
// on one of as many long-lived worker threads, and jobs still waiting can be
// dropped before they start. A picture decode takes a core for a while; many
// rows asking at once must neither start a thread each nor wake each other.
// A job that runs past the time limit (a file on a share that stopped
// answering) is left to its worker, and a fresh worker takes its place.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace velmora::preview {

// Pictures that decode at the same time; the other jobs wait their turn, so
// that opening the settings window with many inserts leaves the cores to the
// windows and the engine.
inline constexpr std::size_t kDecodingAtOnce = 2;
// The threads of a queue that no job has overrun: the workers and the watch
// that keeps their time.
inline constexpr std::size_t kQueueThreads = kDecodingAtOnce + 1;

struct DecodeJob {
    std::function<void()> run;  // on a worker
    // On the queue's watch thread, at most once, when `run` has not returned
    // within the time limit. `run` goes on; its worker then ends with it.
    std::function<void()> overdue;
};

class DecodeQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit DecodeQueue(Clock::duration limit);
    DecodeQueue(const DecodeQueue&) = delete;
    DecodeQueue& operator=(const DecodeQueue&) = delete;
    // Drops the waiting jobs and joins the idle workers and the watch; never
    // waits for a running job, whose worker ends on its own when it returns.
    ~DecodeQueue();

    // Queues `job` behind the others, starting a worker when fewer than
    // kDecodingAtOnce run. False when no worker runs and none could be started.
    // Any thread but a worker.
    bool push(DecodeJob job);

    // Forgets every job that has not started, and says how many: the last ones
    // pushed, as jobs start in the order they came. Running jobs finish. Any thread.
    std::size_t drop_waiting();

private:
    struct State;  // shared with the threads, which may outlive the queue
    struct Worker;

    static void work(const std::shared_ptr<State>& state, const std::shared_ptr<Worker>& self);
    static void watch(const std::shared_ptr<State>& state);
    static bool start_worker(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace velmora::preview
