#include "app/clock/clock.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string_view>

#include "core/text/text.hpp"

namespace velmora::clock {

namespace {

using velmora_core::text::is_valid_utf8;
using velmora_core::text::trim_unicode_space;

constexpr std::int64_t kMaxDay = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinDay = std::numeric_limits<std::int64_t>::min();

// Optional sign, digits with an optional fraction (at least one digit in all),
// optional exponent. Rules out the words for infinity and not-a-number and
// the hexadecimal forms that from_chars would also take.
bool is_decimal_number(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    return i == text.size();
}

std::int64_t saturating_floor(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double floored = std::floor(value);
    if (floored >= 9223372036854775807.0) {
        return kMaxDay;
    }
    if (floored < -9223372036854775807.0) {
        return kMinDay;
    }
    return static_cast<std::int64_t>(floored);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? kMaxDay : kMinDay;
    }
    return sum;
}

}  // namespace

double parse_offset(const char* value) {
    if (value == nullptr || !is_valid_utf8(value)) {
        return 0.0;
    }
    std::string_view text = trim_unicode_space(value);
    if (!is_decimal_number(text)) {
        return 0.0;
    }
    if (text.starts_with('+')) {
        text.remove_prefix(1);  // from_chars takes no plus sign
    }
    // from_chars ignores the C locale, whose decimal mark may be a comma once
    // the GUI has set it from the environment.
    double offset = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), offset);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(offset)) {
        return 0.0;  // out of range: a non-finite offset would stop the schedule
    }
    return offset;
}

std::int64_t day_number(int year, unsigned month, unsigned day) {
    using namespace std::chrono;
    const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    // 1970-01-01 is day 719163 counted from 0001-01-01 as day 1.
    return static_cast<std::int64_t>(date.time_since_epoch().count()) + 719163;
}

LocalTime local_time_at(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto whole = floor<seconds>(instant);
    const auto nanos = duration_cast<nanoseconds>(instant - whole).count();
    const std::time_t secs = system_clock::to_time_t(time_point_cast<system_clock::duration>(whole));
    // localtime_r reads the zone once per process; tzset reads it again: TZ, and
    // when TZ is unset /etc/localtime once glibc's stat shows it changed. So a
    // change of the system's zone counts from the next reading on.
    tzset();
    std::tm tm{};
    if (localtime_r(&secs, &tm) == nullptr) {
        return LocalTime{};  // only for instants far outside any calendar
    }
    // A leap second (tm_sec 60) adds nothing: it counts as the last second of the day.
    const int seconds_of_day = std::min(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 86399);
    return LocalTime{
        .year = tm.tm_year + 1900,
        .month = static_cast<unsigned>(tm.tm_mon + 1),
        .day = static_cast<unsigned>(tm.tm_mday),
        .seconds_of_day = static_cast<std::uint32_t>(seconds_of_day),
        .nanos = static_cast<std::uint32_t>(nanos % 1'000'000'000),
    };
}

Moment shifted(const LocalTime& local, double offset) {
    const double s =
        offset + (static_cast<double>(local.seconds_of_day) + static_cast<double>(local.nanos) / 1e9);
    const std::int64_t k = saturating_floor(s / 86400.0);
    return Moment{
        .day = saturating_add(k, day_number(local.year, local.month, local.day)),
        .secs = s - static_cast<double>(k) * 86400.0,
    };
}

Moment now() {
    return shifted(local_time_at(std::chrono::system_clock::now()),
                   parse_offset(std::getenv("VELMORA_CLOCK_OFFSET")));
}

}  // namespace velmora::clock
