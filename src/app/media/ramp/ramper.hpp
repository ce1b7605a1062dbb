// Volume fades of a playing deck. Each fade runs on a short-lived thread named
// "ramp" that applies one level every 5 ms; a newer fade, or any direct volume
// action of the deck, cancels it by moving the deck's generation counter on.
// A fade's last check of its generation and its `then` are one step that a
// move of the counter waits for: once increment() has returned, no older fade
// runs `then`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmora::media::ramp {

// The wait before each level of a fade.
inline constexpr std::chrono::milliseconds step{5};

// How a ramp thread waits one step. The real one sleeps the whole duration,
// resuming after interruptions; tests give one that records or gates the steps.
using StepWait = std::function<void(std::chrono::nanoseconds)>;

void wait_whole(std::chrono::nanoseconds duration);

// Runs on the ramp thread inside a fade's last step, after the generation was
// found current and before `then`; tests act there. Empty in the player.
using BeforeThen = std::function<void()>;

// One deck's fade generation counter. Copies share the counter; a running fade
// keeps its own handle to it, so the deck may go while a fade is still running.
class Ramper {
public:
    Ramper();
    explicit Ramper(StepWait wait, BeforeThen before_then = {});

    // Starts a fade: a detached "ramp" thread that, for each level in order,
    // waits one step, stops at once when the generation has moved on, and
    // otherwise applies the level; after the last level it runs `then` if the
    // generation still holds. When no thread can be started nothing happens.
    // Both actions run on the ramp thread and must capture what they touch.
    void start(std::vector<float> levels, std::function<void(float)> apply, std::function<void()> then);

    // Cancels every running fade of this counter; gives the new generation.
    // Waits for a `then` in progress to finish; never call it from one.
    std::uint64_t increment();
    std::uint64_t generation() const;

    struct Counter;

private:
    std::shared_ptr<Counter> counter_;
    StepWait wait_;
    BeforeThen before_then_;
};

// The four levels of a rise (play) or retarget (volume change): a quarter of
// the way per step, the last exactly `target`.
std::vector<float> rise_levels(float from, float target);

// The eight levels of a fall (pause): an eighth of `from` less per step, the
// last exactly 0.
std::vector<float> fall_levels(float from);

}  // namespace velmora::media::ramp
