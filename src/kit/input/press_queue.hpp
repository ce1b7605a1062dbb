// Native mouse presses with the platform's click count, queued between frames.
// The GUI toolkit reports presses but not how the platform counts clicks; the
// click monitor pushes each left press here and the frame loop takes them all
// once a frame. No platform dependency.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace appkit_input {

// The frame loop reads the same clock (CLOCK_MONOTONIC: it stops while the
// machine sleeps).
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

struct Press {
    Instant at;                // when the monitor saw the press
    std::uint64_t seq = 0;     // 1 for the first push of the process, one more per push
    std::uint32_t clicks = 1;  // the platform's click count; never 0
    friend bool operator==(const Press&, const Press&) = default;
};

inline constexpr std::size_t CAPACITY = 32;

struct State {
    std::deque<Press> presses;  // oldest first, at most CAPACITY
    std::uint64_t next_seq = 1;
};

class PressQueue {
public:
    // Records one press; the oldest is dropped when CAPACITY are queued, so a
    // stalled frame loop cannot make the queue grow. A click count of 0 counts as 1.
    void push(std::uint32_t clicks, Instant at);
    // Every queued press, oldest first; the queue is left empty.
    std::vector<Press> take();

private:
    std::mutex mutex_;
    State state_;  // Guarded by mutex_.
};

// The process-wide queue the click monitor fills and the host adapter empties.
extern PressQueue QUEUE;

// The double-click interval for a platform value in seconds: 500 ms for NaN,
// infinities, zero and negative values; otherwise rounded to the nearest
// nanosecond (ties to even). Values beyond the range of the result saturate.
std::chrono::nanoseconds interval_from_seconds(double seconds);

}  // namespace appkit_input
