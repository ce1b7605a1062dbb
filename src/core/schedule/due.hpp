// Clock times typed by the user, and the due-check: the small state machine the
// engine asks every tick whether a scheduled insert has just fallen due.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schedule/settings.hpp"

namespace velmora_core::schedule {

// "9:05", " 09:05:07 ", "+9 : 05" → seconds after midnight; none when malformed.
std::optional<std::uint32_t> parse_time(std::string_view text);

// Seconds from `now_secs` (since local midnight) until `time` of day next comes
// round, in [0, 86400): 0 exactly at it, just under a day just past it. A `time`
// beyond a day counts from the midnight it passed.
double seconds_until(std::uint32_t time, double now_secs);

// Seconds since `time` of day last came round, in [0, 86400): 0 exactly at it.
double seconds_since(std::uint32_t time, double now_secs);

// A point of local wall-clock time. Absolute time is 86400 × day + secs.
struct Moment {
    std::int64_t day = 0;  // consecutive local dates have consecutive numbers
    double secs = 0.0;     // since that day's local midnight, normally [0, 86400)

    double absolute() const { return 86400.0 * static_cast<double>(day) + secs; }
    friend bool operator==(const Moment&, const Moment&) = default;
};

// What makes two firings count as one insert (`enabled` is not part of it).
struct Identity {
    std::filesystem::path path;
    std::uint32_t time = 0;
    bool builtin = false;

    static Identity of(const Insert& insert);
    friend bool operator==(const Identity& a, const Identity& b);
};

// The due-check's memory. Engine thread only; made once, never reset.
class Scheduler {
public:
    // Index (in the full list, disabled inserts counted) of the insert that fell
    // due since the previous call; at most one per call. `elapsed` is the
    // monotonic time since the previous call, absent on the first.
    std::optional<std::size_t> due_checked(Moment now, std::optional<std::chrono::nanoseconds> elapsed,
                                           std::span<const Insert> inserts);

    const std::optional<Moment>& last() const { return last_; }
    const std::optional<Moment>& mark() const { return mark_; }
    const std::vector<std::pair<Identity, std::int64_t>>& fired() const { return fired_; }

private:
    std::optional<Moment> last_;                            // the moment of the previous call
    std::optional<Moment> mark_;                            // latest secs seen on the day of the latest call
    std::vector<std::pair<Identity, std::int64_t>> fired_;  // (identity, day), firing order
};

}  // namespace velmora_core::schedule
