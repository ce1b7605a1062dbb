// Volume fades of a playing deck. Each fade runs on a short-lived thread named
// "ramp" that applies one level every 5 ms; a newer fade, or any direct volume
// action of the deck, cancels it by moving the deck's generation counter on.
// A fade's check of its generation and what it does then (a level, or `then`)
// are one step that a move of the counter waits for: once increment() has
// returned, no older fade applies a level or runs `then`.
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

// Runs `body` on a new detached thread; false when no thread can be started
// (the process is out of threads). Tests give one that refuses, or that tells
// when each fade's thread has ended.
using ThreadStart = std::function<bool(std::function<void()> body)>;

bool start_detached(std::function<void()> body);

// What tests replace; the player keeps every default.
struct Seams {
    StepWait wait = wait_whole;
    BeforeThen before_then;
    ThreadStart start_thread = start_detached;
};

// One deck's fade generation counter. Copies share the counter; a running fade
// keeps its own handle to it, so the deck may go while a fade is still running.
class Ramper {
public:
    Ramper();
    explicit Ramper(Seams seams);

    // Starts a fade: a detached "ramp" thread that, for each level in order,
    // waits one step, stops at once when the generation has moved on, and
    // otherwise applies the level; after the last level it runs `then` if the
    // generation still holds. Both actions run on the ramp thread and must
    // capture what they touch. Older fades are cancelled either way; false
    // when no thread could be started, and then nothing of this fade runs:
    // the caller sets its end itself, at once.
    [[nodiscard]] bool start(std::vector<float> levels, std::function<void(float)> apply,
                             std::function<void()> then);

    // Cancels every running fade of this counter; gives the new generation.
    // Waits for a step in progress to finish; never call it from one.
    std::uint64_t increment();
    std::uint64_t generation() const;

    struct Counter;

private:
    std::shared_ptr<Counter> counter_;
    Seams seams_;
};

// The four levels of a rise (play) or retarget (volume change): a quarter of
// the way per step, the last exactly `target`.
std::vector<float> rise_levels(float from, float target);

// The eight levels of a fall (pause): an eighth of `from` less per step, the
// last exactly 0.
std::vector<float> fall_levels(float from);

}  // namespace velmora::media::ramp
