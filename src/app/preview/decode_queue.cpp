// What the decode workers run (take the oldest waiting job, run it, repeat) and
// the watch that leaves a worker to a job past its time.
#include "app/preview/decode_queue.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::preview {

struct DecodeQueue::Worker {
    std::thread thread;  // joined or detached by the queue or the watch
    // The running job's; all guarded by `State::lock`.
    bool busy = false;
    Clock::time_point deadline;
    std::function<void()> overdue;
    bool overrun = false;  // left to its job: it ends when the job returns
};

struct DecodeQueue::State {
    explicit State(Clock::duration limit) : limit(limit) {}

    const Clock::duration limit;
    std::mutex lock;
    std::condition_variable queued;  // for the workers: a job, or the end
    std::condition_variable timing;  // for the watch: a job started, or the end
    // All guarded by `lock`.
    std::deque<DecodeJob> waiting;
    std::vector<std::shared_ptr<Worker>> workers;  // never more than kDecodingAtOnce; none overrun
    std::thread watch;
    bool stopping = false;
};

DecodeQueue::DecodeQueue(Clock::duration limit) : state_(std::make_shared<State>(limit)) {}

DecodeQueue::~DecodeQueue() {
    std::vector<std::thread> idle;
    std::deque<DecodeJob> dropped;
    {
        std::lock_guard hold(state_->lock);
        state_->stopping = true;
        dropped.swap(state_->waiting);
        for (const std::shared_ptr<Worker>& worker : state_->workers) {
            if (worker->busy)
                worker->thread.detach();  // its job may never return
            else
                idle.push_back(std::move(worker->thread));
        }
        if (state_->watch.joinable())
            idle.push_back(std::move(state_->watch));
    }
    state_->queued.notify_all();
    state_->timing.notify_all();
    for (std::thread& thread : idle)
        thread.join();
}

bool DecodeQueue::push(DecodeJob job) {
    {
        std::lock_guard hold(state_->lock);
        if (!state_->watch.joinable()) {
            try {
                state_->watch = std::thread([state = state_] { watch(state); });
            } catch (const std::system_error&) {
                return false;  // a job could run for ever, and its worker with it
            }
        }
        // The workers already running take the job; with none, nothing would.
        if (state_->workers.size() < kDecodingAtOnce && !start_worker(state_) && state_->workers.empty())
            return false;
        state_->waiting.push_back(std::move(job));
    }
    // One job, one worker: waking every idle worker would only send the others back to sleep.
    state_->queued.notify_one();
    return true;
}

std::size_t DecodeQueue::drop_waiting() {
    std::deque<DecodeJob> dropped;
    {
        std::lock_guard hold(state_->lock);
        dropped.swap(state_->waiting);
    }
    // The jobs' captures go with `dropped`, outside the lock.
    return dropped.size();
}

// With `state->lock` held.
bool DecodeQueue::start_worker(const std::shared_ptr<State>& state) {
    auto worker = std::make_shared<Worker>();
    try {
        worker->thread = std::thread([state, worker] { work(state, worker); });
    } catch (const std::system_error&) {
        return false;
    }
    state->workers.push_back(std::move(worker));
    return true;
}

void DecodeQueue::work(const std::shared_ptr<State>& state, const std::shared_ptr<Worker>& self) {
    for (;;) {
        std::function<void()> run;
        std::function<void()> spent;  // the last job's, freed outside the lock
        {
            std::unique_lock hold(state->lock);
            self->busy = false;
            spent = std::exchange(self->overdue, {});
            if (self->overrun)
                return;
            state->queued.wait(hold, [&] { return state->stopping || !state->waiting.empty(); });
            if (state->stopping)
                return;
            DecodeJob job = std::move(state->waiting.front());
            state->waiting.pop_front();
            run = std::move(job.run);
            self->overdue = std::move(job.overdue);
            self->deadline = Clock::now() + state->limit;
            self->busy = true;
        }
        state->timing.notify_one();
        spent = nullptr;
        run();
    }
}

void DecodeQueue::watch(const std::shared_ptr<State>& state) {
    std::unique_lock hold(state->lock);
    while (!state->stopping) {
        const auto first =
            std::ranges::min_element(state->workers, {}, [](const std::shared_ptr<Worker>& worker) {
                return worker->busy ? worker->deadline : Clock::time_point::max();
            });
        if (first == state->workers.end() || !(*first)->busy) {
            state->timing.wait(hold);
            continue;
        }
        if (const Clock::time_point deadline = (*first)->deadline; Clock::now() < deadline) {
            state->timing.wait_until(hold, deadline);
            continue;
        }
        // Overrun: its worker stays with the job, and a fresh one takes the jobs after it.
        std::shared_ptr<Worker> late = *first;
        state->workers.erase(first);
        late->overrun = true;
        late->thread.detach();
        std::function<void()> overdue = std::exchange(late->overdue, {});
        if (!state->waiting.empty())
            start_worker(state);
        hold.unlock();
        if (overdue)
            overdue();
        overdue = nullptr;
        hold.lock();
    }
}

}  // namespace velmora::preview
