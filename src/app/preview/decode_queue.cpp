// What the decode workers run: take the oldest waiting job, run it, repeat.
#include "app/preview/decode_queue.hpp"

#include <system_error>
#include <utility>

namespace velmora::preview {

DecodeQueue::~DecodeQueue() {
    std::vector<std::thread> workers;
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
        waiting_.clear();
        workers.swap(workers_);
    }
    queued_.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

bool DecodeQueue::push(std::function<void()> job) {
    {
        std::lock_guard hold(lock_);
        if (workers_.size() < kDecodingAtOnce) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // The workers already running take the job; with none, nothing would.
                if (workers_.empty())
                    return false;
            }
        }
        waiting_.push_back(std::move(job));
    }
    // One job, one worker: waking every idle worker would only send the others back to sleep.
    queued_.notify_one();
    return true;
}

std::size_t DecodeQueue::drop_waiting() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard hold(lock_);
        dropped.swap(waiting_);
    }
    // The jobs' captures go with `dropped`, outside the lock.
    return dropped.size();
}

void DecodeQueue::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock hold(lock_);
            queued_.wait(hold, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_)
                return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        job();
    }
}

}  // namespace velmora::preview
