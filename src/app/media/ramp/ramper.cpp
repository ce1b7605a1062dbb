#include "app/media/ramp/ramper.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace velmora::media::ramp {

void wait_whole(std::chrono::nanoseconds duration) {
    // sleep_until keeps sleeping after a signal until the deadline has passed.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + duration);
}

Ramper::Ramper() : Ramper(StepWait{wait_whole}) {}

Ramper::Ramper(StepWait wait)
    : counter_(std::make_shared<std::atomic<std::uint64_t>>(0)), wait_(std::move(wait)) {}

std::uint64_t Ramper::increment() {
    return counter_->fetch_add(1) + 1;
}

std::uint64_t Ramper::generation() const {
    return counter_->load();
}

namespace {

struct Fade {
    std::vector<float> levels;
    std::function<void(float)> apply;
    std::function<void()> then;
    std::shared_ptr<std::atomic<std::uint64_t>> counter;
    std::uint64_t generation = 0;
    StepWait wait;

    void run() const {
        pthread_setname_np(pthread_self(), "ramp");
        for (float level : levels) {
            wait(step);
            if (counter->load() != generation) {
                return;
            }
            apply(level);
        }
        if (counter->load() == generation && then) {
            then();
        }
    }
};

}  // namespace

void Ramper::start(std::vector<float> levels, std::function<void(float)> apply, std::function<void()> then) {
    Fade fade{std::move(levels), std::move(apply), std::move(then), counter_, increment(), wait_};
    try {
        std::thread([fade = std::move(fade)] { fade.run(); }).detach();
    } catch (const std::system_error&) {
        // No thread, no fade: the level stays where it is and `then` never runs.
    }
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
