// When the next frame of the main window must come at the latest. The frame loop
// asks with `after` on the main thread; the engine and worker threads ask with
// `wake`, which also interrupts the shell's wait. Between frames the shell
// sleeps until `due` (or a wake, or input), so an idle window costs nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <source_location>

namespace velmora::host {

class Repaint {
public:
    using Clock = std::chrono::steady_clock;

    // `poke` interrupts the shell's wait; it must be safe to call from any thread.
    explicit Repaint(std::function<void()> poke = {}) : poke_(std::move(poke)) {}
    Repaint(const Repaint&) = delete;
    Repaint& operator=(const Repaint&) = delete;

    // Main thread only: a frame within `delay` from now; the earliest request wins.
    void after(Clock::duration delay, std::source_location asked_at = std::source_location::current());
    // Any thread: a frame as soon as possible. Cheap; repeated wakes before the
    // shell takes them cost one poke.
    void wake(std::source_location asked_at = std::source_location::current());

    // Shell side, main thread. The moment the requests of the latest frame ask for.
    std::optional<Clock::time_point> due() const { return due_; }
    // Where the request behind `due` was made, and where the latest wake came from
    // (the statistics log names them as repaint causes).
    std::source_location due_asked_at() const { return due_asked_at_; }
    std::source_location woken_at() const { return woken_at_.load(std::memory_order_relaxed); }
    // Called by the shell as a frame begins: that frame makes its own requests.
    void begin_frame() { due_.reset(); }
    // True when a wake arrived since the previous call.
    bool take_woken() { return woken_.exchange(false); }

private:
    std::function<void()> poke_;
    std::optional<Clock::time_point> due_;  // Main thread only.
    std::source_location due_asked_at_;     // Main thread only.
    std::atomic<bool> woken_{false};
    std::atomic<std::source_location> woken_at_;
};

}  // namespace velmora::host
