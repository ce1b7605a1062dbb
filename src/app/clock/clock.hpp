// The program's one reading of local wall-clock time for everything that
// follows the schedule: the system's local date and time shifted by the offset
// in VELMORA_CLOCK_OFFSET, as a day number and seconds since local midnight.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/schedule/due.hpp"

namespace velmora::clock {

using velmora_core::schedule::Moment;

// Local time now plus the offset read afresh from the environment. No state;
// callable from any thread.
Moment now();

// A reading of the local calendar date and time of day.
struct LocalTime {
    int year = 1;
    unsigned month = 1;                // 1..12
    unsigned day = 1;                  // 1..31
    std::uint32_t seconds_of_day = 0;  // 0..86399
    std::uint32_t nanos = 0;           // 0..999999999
};

// `instant` in the system's time zone as it is at the call: a change of TZ or
// of /etc/localtime within the process's life is followed.
LocalTime local_time_at(std::chrono::system_clock::time_point instant);

// Seconds of offset from the variable's value: trimmed decimal notation with
// an optional exponent; null, malformed or non-finite values give 0.
double parse_offset(const char* value);

// Days from the start of the common era: 0001-01-01 is day 1.
std::int64_t day_number(int year, unsigned month, unsigned day);

// `local` shifted by `offset` seconds, carried into the day number.
Moment shifted(const LocalTime& local, double offset);

}  // namespace velmora::clock
