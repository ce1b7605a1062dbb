/*
 * Queues presses under a mutex until they are collected, and converts an interval in seconds to
 * whole nanoseconds. push and take each hold the lock throughout, so a press lands entirely in one
 * batch or the next.
 */
#include "kit/input/press_queue.hpp"

#include <cmath>
#include <limits>

namespace appkit_input {

PressQueue QUEUE;

void PressQueue::push(std::uint32_t clicks, Instant at) {
    std::lock_guard lock(mutex_);
    // A number is used up even if the press is later dropped, and take does not reset the count,
    // so a gap in seq shows a loss.
    const std::uint64_t seq = state_.next_seq++;
    if (state_.presses.size() >= CAPACITY)
        state_.presses.pop_front();
    state_.presses.push_back(Press{at, seq, clicks == 0 ? 1u : clicks});
}

std::vector<Press> PressQueue::take() {
    std::lock_guard lock(mutex_);
    std::vector<Press> taken(state_.presses.begin(), state_.presses.end());
    state_.presses.clear();
    return taken;
}

namespace {

using u128 = unsigned __int128;

// The exact value mantissa × 2^exponent × 10^9, rounded to an integer with ties
// to even; a product in double arithmetic could round across a half nanosecond.
std::chrono::nanoseconds exact_nanoseconds(double seconds) {
    constexpr auto most = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
    int exponent = 0;
    const double fraction = std::frexp(seconds, &exponent);  // seconds = fraction × 2^exponent
    // frexp yields a fraction from 0.5 up to 1, so 53 bits hold it exactly. For 0.5 s the mantissa
    // is 2^52 and the shift 53, giving 500000000 with no rest.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    const u128 scaled = u128{mantissa} * 1'000'000'000u;  // below 2^83
    if (exponent >= 0) {
        // From here on the result is far past the maximum, and larger shifts would overflow 128
        // bits.
        if (exponent >= 44)
            return std::chrono::nanoseconds{most};
        const u128 whole = scaled << exponent;
        return std::chrono::nanoseconds{whole > u128(most) ? most : static_cast<std::int64_t>(whole)};
    }
    const int shift = -exponent;
    if (shift > 84)
        return std::chrono::nanoseconds{0};  // below a quarter nanosecond
    const u128 whole = scaled >> shift;
    const u128 rest = scaled - (whole << shift);
    const u128 half = u128{1} << (shift - 1);
    const bool up = rest > half || (rest == half && (whole & 1) != 0);
    const u128 rounded = whole + (up ? 1 : 0);
    return std::chrono::nanoseconds{rounded > u128(most) ? most : static_cast<std::int64_t>(rounded)};
}

}  // namespace

std::chrono::nanoseconds interval_from_seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0)
        return std::chrono::milliseconds{500};
    return exact_nanoseconds(seconds);
}

}  // namespace appkit_input
