#include "app/media/ramp/ramper.hpp"

#include <pthread.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace velmora::media::ramp {

void wait_whole(std::chrono::nanoseconds duration) {
    // sleep_until keeps sleeping after a signal until the deadline has passed.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + duration);
}

// The generation, and the lock that makes a fade's check of it and its next
// action one step: a newer play() must never be undone by an older fade's
// pause, and a level the deck sets at once (a fade that could not start, a
// stop) must not be overwritten by an older fade's level landing late.
struct Ramper::Counter {
    std::mutex step;
    std::atomic<std::uint64_t> generation{0};
};

Ramper::Ramper() : Ramper(Seams{}) {}

Ramper::Ramper(Seams seams) : counter_(std::make_shared<Counter>()), seams_(std::move(seams)) {}

std::uint64_t Ramper::increment() {
    std::lock_guard lock(counter_->step);
    return counter_->generation.fetch_add(1) + 1;
}

std::uint64_t Ramper::generation() const {
    return counter_->generation.load();
}

bool start_detached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

namespace {

struct Fade {
    std::vector<float> levels;
    std::function<void(float)> apply;
    std::function<void()> then;
    std::shared_ptr<Ramper::Counter> counter;
    std::uint64_t generation = 0;
    StepWait wait;
    BeforeThen before_then;

    void run() const {
        pthread_setname_np(pthread_self(), "ramp");
        for (float level : levels) {
            wait(step);
            std::lock_guard lock(counter->step);
            if (counter->generation.load() != generation) {
                return;
            }
            apply(level);
        }
        std::lock_guard lock(counter->step);
        if (counter->generation.load() == generation && then) {
            if (before_then) {
                before_then();
            }
            then();
        }
    }
};

}  // namespace

bool Ramper::start(std::vector<float> levels, std::function<void(float)> apply, std::function<void()> then) {
    auto fade = std::make_shared<const Fade>(Fade{std::move(levels), std::move(apply), std::move(then),
                                                  counter_, increment(), seams_.wait, seams_.before_then});
    return seams_.start_thread([fade] { fade->run(); });
}

std::vector<float> rise_levels(float from, float target) {
    std::vector<float> levels;
    for (int k = 1; k <= 3; ++k) {
        levels.push_back(from + (target - from) * static_cast<float>(k) / 4.0f);
    }
    levels.push_back(target);
    return levels;
}

std::vector<float> fall_levels(float from) {
    std::vector<float> levels;
    for (int k = 1; k <= 7; ++k) {
        levels.push_back(from - from * static_cast<float>(k) / 8.0f);
    }
    levels.push_back(0.0f);
    return levels;
}

}  // namespace velmora::media::ramp
