/*
 * Parses clock times, measures distances round the clock and decides which insert has just fallen
 * due. Each due-check treats the time since the previous call as a window, open at its start and
 * closed at its end, and looks for the earliest enabled insert inside it. Jumps of the clock give
 * no window. Two memories prevent repeats: a mark of the latest time seen on the current day, and
 * a list of inserts already fired with their days. Calls must come at most two seconds apart for
 * anything to fire.
 */
#include "core/schedule/due.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text/text.hpp"

namespace velmora_core::schedule {

namespace {

constexpr double kDay = 86400.0;

// Decimal digits with one optional leading "+"; none on overflow past 2^32 − 1.
std::optional<std::uint32_t> parse_piece(std::string_view piece) {
    // Trimming each piece, not just the whole text, is what admits "9 : 05". Spaces after the plus
    // sign are still refused.
    piece = text::trim_unicode_space(piece);
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
    }
    if (piece.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after every digit keeps the value below 2^32 before the next multiplication, so
        // the 64-bit sum cannot wrap however long the piece is.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

// The day number nearest below `absolute` / 86400, clamped to the int64 range.
std::int64_t saturating_day(double absolute) {
    const double day = std::floor(absolute / kDay);
    // Written as a negation so that NaN lands here too. The bounds lie just inside ±2^63, beyond
    // which the cast to int64 would be undefined.
    if (!(day > -9.2e18)) {
        return std::numeric_limits<std::int64_t>::min();
    }
    if (!(day < 9.2e18)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(day);
}

// True when `day` lies before yesterday of `today`, without overflowing.
bool before_yesterday(std::int64_t day, std::int64_t today) {
    // With today 10, day 9 is kept and day 8 is dropped. The unsigned difference is exact even
    // between the two ends of the int64 range.
    return day<today&& static_cast<std::uint64_t>(today) - static_cast<std::uint64_t>(day)> 1;
}

double seconds_of(std::chrono::nanoseconds elapsed) {
    // Whole seconds and remainder are converted apart because a nanosecond count beyond 2^53 would
    // lose digits as a double.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    return static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
}

// `seconds` taken round the clock into [0, 86400). A hair below zero would
// round up to a whole day; it stays the largest value below it.
double within_day(double seconds) {
    // fmod keeps the sign of its input. From 10:00 until 9:00 is 32400 − 36000 = −3600, which
    // becomes 82800, or 23 hours.
    const double wrapped = std::fmod(seconds, kDay);
    if (wrapped >= 0.0)
        return wrapped;
    return std::min(wrapped + kDay, std::nextafter(kDay, 0.0));
}

}  // namespace

double seconds_until(std::uint32_t time, double now_secs) {
    return within_day(static_cast<double>(time) - now_secs);
}

double seconds_since(std::uint32_t time, double now_secs) {
    return within_day(now_secs - static_cast<double>(time));
}

std::optional<std::uint32_t> parse_time(std::string_view text) {
    text = text::trim_unicode_space(text);
    std::uint32_t parts[3] = {0, 0, 0};
    std::size_t count = 0;
    while (true) {
        const std::size_t colon = text.find(':');
        // Checked before parsing, so even an empty fourth piece, as in "1:2:3:", is refused and
        // parts is never overrun.
        if (count == 3) {
            return std::nullopt;  // a fourth piece
        }
        const std::optional<std::uint32_t> value = parse_piece(text.substr(0, colon));
        if (!value) {
            return std::nullopt;
        }
        parts[count++] = *value;
        if (colon == std::string_view::npos) {
            break;
        }
        text.remove_prefix(colon + 1);
    }
    if (count < 2) {
        return std::nullopt;
    }
    // Seconds stay 0 when only two pieces were given: "9:05" is 9 × 3600 + 5 × 60 = 32700.
    const auto [hours, minutes, seconds] = parts;
    if (hours >= 24 || minutes >= 60 || seconds >= 60) {
        return std::nullopt;
    }
    return hours * 3600 + minutes * 60 + seconds;
}

Identity Identity::of(const Insert& insert) {
    return Identity{.path = insert.path, .time = insert.time, .builtin = insert.builtin};
}

// Paths compare by component, so an insert respelled from /v//a to /v/a still counts as the one
// that fired.
bool operator==(const Identity& a, const Identity& b) {
    return a.time == b.time && a.builtin == b.builtin && same_path(a.path, b.path);
}

std::optional<std::size_t> Scheduler::due_checked(Moment now, std::optional<std::chrono::nanoseconds> elapsed,
                                                  std::span<const Insert> inserts) {
    // The moment is stored before any return below, so a refused jump still becomes the start of
    // the next window. Inserts inside the jump are not made up later.
    const std::optional<Moment> prev = std::exchange(last_, now);

    const bool same_day = mark_ && mark_->day == now.day;
    // Read before the mark is raised to now; otherwise nothing could lie above it. If the clock
    // reached 32405 and is set back to 32390, an insert at 32400 stays below the floor when the
    // clock passes it again.
    const double floor = same_day ? kDay * static_cast<double>(now.day) + mark_->secs
                                  : -std::numeric_limits<double>::infinity();
    if (same_day) {
        // A NaN mark must give way to the new reading: std::max would keep it for the rest of the
        // day, and no time compares above it.
        const bool either_nan = std::isnan(mark_->secs) || std::isnan(now.secs);
        mark_->secs = either_nan ? now.secs : std::max(mark_->secs, now.secs);
    } else {
        // A change of day in either direction starts a new mark. If the clock then returns to the
        // earlier day, only the fired list prevents repeats.
        mark_ = now;
    }

    std::erase_if(fired_, [&](const auto& entry) { return before_yesterday(entry.second, now.day); });

    if (!prev) {
        return std::nullopt;
    }
    const double prev_abs = prev->absolute();
    const double now_abs = now.absolute();
    const double delta = now_abs - prev_abs;
    // The wall clock must have moved forward by at most two seconds and agree with the monotonic
    // time within one. A step of 1.5 s during a 0.1 s tick differs by 1.4 and is refused. NaN
    // passes these comparisons, hence the separate test below.
    if (delta <= 0.0 || delta > 2.0 || (elapsed && std::fabs(delta - seconds_of(*elapsed)) > 1.0) ||
        prev->day > now.day) {
        return std::nullopt;
    }
    if (std::isnan(prev_abs) || std::isnan(now_abs)) {
        return std::nullopt;  // no time compares true with it
    }

    // Only days whose window (prev_abs, now_abs] can hold 86400 × d + time for
    // some 32-bit time are searched; this bounds the loop for moments whose
    // seconds lie far outside one day.
    constexpr double kLongestTime = 4294967295.0;
    // For ordinary moments the clock's own days are the limits. From 86399 s on day 5 to 0.5 s on
    // day 6, days 5 and 6 are searched, and an insert at time 0 is found at 6 × 86400 = 518400.
    const std::int64_t first_day = std::max(prev->day, saturating_day(prev_abs - kLongestTime) - 1);
    const std::int64_t last_day = std::min(now.day, saturating_day(now_abs) + 1);

    std::optional<std::size_t> winner;
    std::int64_t winner_day = 0;
    double winner_t = 0.0;
    for (std::int64_t d = first_day; d <= last_day; ++d) {
        for (std::size_t i = 0; i < inserts.size(); ++i) {
            const Insert& insert = inserts[i];
            if (!insert.enabled) {
                continue;
            }
            const double t = kDay * static_cast<double>(d) + static_cast<double>(insert.time);
            // The earliest time wins and, between equal times, the first in the list. The others
            // are not carried over, since the next window opens at this call's moment.
            if (!(t <= now_abs && t > prev_abs && t > floor) || (winner && !(t < winner_t))) {
                continue;
            }
            const Identity identity = Identity::of(insert);
            // An insert that already fired on this day is passed over without becoming the winner,
            // so another one can still be chosen.
            const bool already_fired = std::any_of(fired_.begin(), fired_.end(), [&](const auto& entry) {
                return entry.second == d && entry.first == identity;
            });
            if (!already_fired) {
                winner = i;
                winner_day = d;
                winner_t = t;
            }
        }
        if (d == last_day) {
            break;  // also keeps ++d from overflowing at the int64 limit
        }
    }
    if (winner) {
        // Stored under the day its time was counted from, which can be the day before now.day when
        // the window crosses midnight.
        fired_.emplace_back(Identity::of(inserts[*winner]), winner_day);
    }
    return winner;
}

}  // namespace velmora_core::schedule
