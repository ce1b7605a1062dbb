// Clock times typed by the user, and the due-check across midnight, clock
// changes, jumps and disagreement with the monotonic clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "core/schedule/due.hpp"

namespace velmora_core::schedule {
namespace {

using std::chrono::milliseconds;

TEST(ParseTime, ReadsClockTexts) {
    // A text has two or three pieces between colons, hours first: 9:05 is 9 * 3600 + 5 * 60 =
    // 32700. White space around a piece, a single plus sign and leading zeros are accepted; a
    // piece without digits, an hour of 24 and a minute or second of 60 are refused. Of the two
    // long hours, 4294967296 is 2^32 and does not fit 32 bits, while 4294967295 fits but is past
    // 23.
    const struct {
        const char* text;
        std::optional<std::uint32_t> seconds;
    } cases[] = {
        {" 9:05 ", 32700},
        {"09:05:07", 32707},
        {"23:59:59", 86399},
        {"0:0", 0},
        {"+9:05", 32700},
        {"9:+05", 32700},
        {"9 : 05", 32700},
        {"\xC2\xA0\xE3\x80\x80"
         "9:05\t\n",
         32700},  // Unicode white space at the ends
        {"9:\xE2\x80\x83"
         "05",
         32700},  // and around a piece
        {"0009:00005", 32700},
        {"24:00", std::nullopt},
        {"9:60", std::nullopt},
        {"9:05:60", std::nullopt},
        {"9", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"12:", std::nullopt},
        {":", std::nullopt},
        {"-1:00", std::nullopt},
        {"+:00", std::nullopt},
        {"++9:00", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"9:05 am", std::nullopt},
        {"9.05", std::nullopt},
        {"4294967296:00", std::nullopt},
        {"4294967295:00", std::nullopt},
        {"\xD9\xA9:05", std::nullopt},  // a non-ASCII digit
    };
    for (const auto& c : cases) {
        // The quotes make white space in a failing text visible.
        EXPECT_EQ(parse_time(c.text), c.seconds) << '"' << c.text << '"';
    }
}

constexpr std::int64_t D = 738886;

// Seconds count from midnight with their fraction: 8:59:59.5 becomes 32399.5, half a second before
// the 32400 of a 9:00 insert.
Moment at(std::int64_t day, int h, int m, double s) {
    return Moment{day, h * 3600.0 + m * 60.0 + s};
}

// The time is in seconds of the day, 32400 for 9:00 and 36000 for 10:00. A different path makes a
// different insert, even at the same time.
Insert insert_at(std::uint32_t time, bool enabled = true, const char* path = "/v/a.mp4") {
    return Insert{.path = path, .time = time, .enabled = enabled, .builtin = false};
}

// One call to the scheduler: the wall clock moment, the monotonic time since the call before it
// (empty without a reading), and the index of the insert that must fire, empty for none.
struct Call {
    Moment now;
    std::optional<milliseconds> elapsed;
    std::optional<std::size_t> fires;
};

// The calls go to one scheduler in order, and each is judged against the moment of the call
// before, so a row cannot be read or moved alone.
struct Scenario {
    const char* name;
    std::vector<Insert> inserts;
    std::vector<Call> calls;
};

constexpr std::optional<std::size_t> none = std::nullopt;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The engine's preload window and the quiet rule both count round the clock
// with these; a hair past a time of day must not read as a whole day ahead.
TEST(TimeOfDay, SecondsUntilAndSinceWrapAtMidnight) {
    // Each row's two values add up to 86400, except when both are 0. For time 60 at 86390, 10
    // seconds remain to midnight and 60 follow, so until is 70 and since is 86330.
    const struct {
        std::uint32_t time;
        double now;
        double until;
        double since;
    } cases[] = {
        {32400, 32400.0, 0.0, 0.0},            // exactly at it
        {32400, 32399.5, 0.5, 86399.5},        // just before
        {32400, 32400.25, 86399.75, 0.25},     // just past
        {0, 86399.0, 1.0, 86399.0},            // midnight, from the day's last second
        {0, 0.0, 0.0, 0.0},                    // midnight itself
        {60, 86390.0, 70.0, 86330.0},          // across midnight
        {86400 + 3600, 0.0, 3600.0, 82800.0},  // a time past a day is a time of day
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(seconds_until(c.time, c.now), c.until) << c.time << " at " << c.now;
        EXPECT_DOUBLE_EQ(seconds_since(c.time, c.now), c.since) << c.time << " at " << c.now;
    }
    // Near 100 a double can hold a step of 1e-12, but near 86400 neighbouring doubles are about
    // 1.5e-11 apart, so 86400 - 1e-12 rounds to 86400 itself. The result must still stay below a
    // full day.
    const double hair_past = 100.0 + 1e-12;
    EXPECT_LT(seconds_until(100, hair_past), 86400.0);
    EXPECT_GT(seconds_until(100, hair_past), 86399.0);
    EXPECT_LT(seconds_since(100, 100.0 - 1e-12), 86400.0);
}

// A time is due when it lies after the previous moment and not after the present one. From
// 8:59:59.5 to 9:00:00 the span includes 32400, so the insert fires on that call; the next span
// starts after 9:00:00 and leaves it out. The first call has no previous moment and just sets one.
// A crossing turned down for a jump or a clock disagreement is not made up by the next call, whose
// span starts after it.
TEST(DueCheck, FiresEachInsertOnceAtItsTime) {
    // A wall clock step of 1 s against 2000 ms elapsed is off by 1 s and still counts; against
    // 3000 ms it is off by 2 s and fires nothing. In the far-off case, 8.64e13 seconds are a
    // billion days, so the first moment is 0.25 s before day 0 and the second comes 0.75 s later.
    // There 4294944000 seconds are 49710 days, so the insert counted from day -49710 falls due at
    // the start of day 0.
    const Scenario scenarios[] = {
        {"first call primes only, even exactly at the time",
         {insert_at(32400)},
         {{at(D, 9, 0, 0), std::nullopt, none}, {at(D, 9, 0, 0.5), milliseconds(500), none}}},
        {"crossing the time fires once",
         {insert_at(32400)},
         {{at(D, 8, 59, 59.5), std::nullopt, none},
          {at(D, 9, 0, 0.5), milliseconds(1000), 0},
          {at(D, 9, 0, 1.0), milliseconds(500), none}}},
        {"a time equal to the moment fires on that call, not the next",
         {insert_at(32400)},
         {{at(D, 8, 59, 59.5), std::nullopt, none},
          {at(D, 9, 0, 0), milliseconds(500), 0},
          {at(D, 9, 0, 0.5), milliseconds(500), none}}},
        {"without a monotonic reading the wall clock alone decides",
         {insert_at(32400)},
         {{at(D, 8, 59, 59.5), std::nullopt, none}, {at(D, 9, 0, 0.5), std::nullopt, 0}}},
        {"wall clock disagreeing with the monotonic clock by more than 1 s",
         {insert_at(32400)},
         {{at(D, 8, 59, 59.5), std::nullopt, none},
          {at(D, 9, 0, 0.5), milliseconds(3000), none},
          {at(D, 9, 0, 1.0), milliseconds(500), none}}},
        {"disagreement of exactly 1 s still counts",
         {insert_at(32400)},
         {{at(D, 8, 59, 59.5), std::nullopt, none}, {at(D, 9, 0, 0.5), milliseconds(2000), 0}}},
        {"a forward jump of 3 s fires nothing that day",
         {insert_at(32400)},
         {{at(D, 8, 59, 59), std::nullopt, none},
          {at(D, 9, 0, 2), std::nullopt, none},
          {at(D, 9, 0, 2.5), milliseconds(500), none},
          {at(D, 23, 59, 59.5), std::nullopt, none}}},
        {"a clock that stands still fires nothing",
         {insert_at(32400)},
         {{at(D, 9, 0, 0), std::nullopt, none}, {at(D, 9, 0, 0), milliseconds(0), none}}},
        {"crossing midnight: the day's last second wins over the next midnight",
         {insert_at(0), insert_at(86399)},
         {{at(D, 23, 59, 58.5), std::nullopt, none},
          {at(D + 1, 0, 0, 0.2), milliseconds(1700), 1},
          {at(D + 1, 0, 0, 0.7), milliseconds(500), none},
          {at(D + 1, 0, 0, 1.2), milliseconds(500), none}}},
        {"midnight alone fires on the call that crosses it",
         {insert_at(0)},
         {{at(D, 23, 59, 59.5), std::nullopt, none}, {at(D + 1, 0, 0, 0.5), milliseconds(1000), 0}}},
        {"a time that fired yesterday fires again today",
         {insert_at(36000)},
         {{at(D, 9, 59, 59.5), std::nullopt, none},
          {at(D, 10, 0, 0.5), milliseconds(1000), 0},
          {at(D + 1, 9, 59, 59.5), std::nullopt, none},
          {at(D + 1, 10, 0, 0.5), milliseconds(1000), 0}}},
        {"clock set back within the day: nothing at or before the high-water mark fires",
         {insert_at(32400), insert_at(32399, true, "/v/b.mp4")},
         {{at(D, 8, 59, 59.5), std::nullopt, none},
          {at(D, 9, 0, 0.5), milliseconds(1000), 0},
          {at(D, 8, 59, 58), milliseconds(500), none},
          {at(D, 8, 59, 58.5), milliseconds(500), none},
          {at(D, 8, 59, 59.0), milliseconds(500), none},
          {at(D, 8, 59, 59.5), milliseconds(500), none},
          {at(D, 9, 0, 0.0), milliseconds(500), none},
          {at(D, 9, 0, 0.5), milliseconds(500), none}}},
        {"clock set back to the day before: only the fired list guards",
         {insert_at(32400), insert_at(32401, true, "/v/b.mp4")},
         {{at(D, 8, 59, 59.5), std::nullopt, none},
          {at(D, 9, 0, 0.5), milliseconds(1000), 0},
          {at(D - 1, 9, 0, 0), milliseconds(500), none},
          {at(D - 1, 9, 0, 0.5), milliseconds(500), none},
          {at(D - 1, 9, 0, 1.0), milliseconds(500), 1}}},
        {"disabled inserts never fire but count in the index",
         {insert_at(32400, false), insert_at(32400, false, "/v/b.mp4"), insert_at(32400, true, "/v/c.mp4")},
         {{at(D, 8, 59, 59.5), std::nullopt, none}, {at(D, 9, 0, 0.5), milliseconds(1000), 2}}},
        {"of two inserts at one time only the first fires, the other is passed",
         {insert_at(32400), insert_at(32400, true, "/v/b.mp4")},
         {{at(D, 8, 59, 59.5), std::nullopt, none},
          {at(D, 9, 0, 0.5), milliseconds(1000), 0},
          {at(D, 9, 0, 1.0), milliseconds(500), none}}},
        {"one per call: the earlier of two crossed times wins, the later is passed",
         {insert_at(32401), insert_at(32400, true, "/v/b.mp4")},
         {{at(D, 8, 59, 59.5), std::nullopt, none},
          {at(D, 9, 0, 1.5), milliseconds(2000), 1},
          {at(D, 9, 0, 2.0), milliseconds(500), none}}},
        {"a moment that is not a number fires nothing, nor does the call after it",
         {insert_at(32400), insert_at(32410, true, "/v/b.mp4")},
         {{at(D, 8, 59, 59.5), std::nullopt, none},
          {Moment{D, kNaN}, milliseconds(500), none},
          {at(D, 9, 0, 0.5), milliseconds(500), none},
          {at(D, 9, 0, 9.5), std::nullopt, none},
          {at(D, 9, 0, 10.5), milliseconds(1000), 1}}},
        {"a time of 86400 fires at midnight; later times never fire",
         {insert_at(86400 + 60), insert_at(86400, true, "/v/b.mp4")},
         {{at(D, 23, 59, 59.5), std::nullopt, none},
          {at(D + 1, 0, 0, 0.5), milliseconds(1000), 1},
          {at(D + 1, 0, 0, 59.5), std::nullopt, none},
          {at(D + 1, 0, 1, 0.5), milliseconds(1000), none}}},
        // A moment whose seconds hold a billion days must not make the search
        // walk every day number in between, nor miss the one day that matters.
        {"moments far outside one day are searched quickly and correctly",
         {insert_at(4294944000u)},  // 49710 days
         {{Moment{-1'000'000'000, 8.64e13 - 0.25}, std::nullopt, none},
          {Moment{0, 0.5}, milliseconds(750), 0}}},
        {"moments at the limits of the day number",
         {insert_at(4294967295u)},
         {{Moment{std::numeric_limits<std::int64_t>::min(), 1e300}, std::nullopt, none},
          {Moment{std::numeric_limits<std::int64_t>::max(), 1.0}, std::nullopt, none},
          {Moment{std::numeric_limits<std::int64_t>::max(), 1.5}, milliseconds(500), none}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A fresh scheduler for each scenario, so no mark or fired entry carries over.
        Scheduler scheduler;
        for (std::size_t i = 0; i < s.calls.size(); ++i) {
            const Call& call = s.calls[i];
            EXPECT_EQ(scheduler.due_checked(call.now, call.elapsed, s.inserts), call.fires) << "call " << i;
        }
    }
}

// The fired list keeps yesterday's and today's firings only.
TEST(DueCheck, FiredListKeepsYesterdayAndToday) {
    const std::vector<Insert> inserts = {insert_at(36000)};
    Scheduler scheduler;
    // Each round primes half a second before 10:00 and then crosses it. The step from one day to
    // the next is too long to fire anything and only moves the mark.
    for (std::int64_t day : {D - 2, D - 1}) {
        scheduler.due_checked(at(day, 9, 59, 59.5), std::nullopt, inserts);
        // An empty optional does not equal 0u, so this asks for a firing of index 0, on which the
        // counts below rest.
        ASSERT_EQ(scheduler.due_checked(at(day, 10, 0, 0.5), milliseconds(1000), inserts), 0u);
    }
    ASSERT_EQ(scheduler.fired().size(), 2u);
    EXPECT_EQ(scheduler.fired()[0].second, D - 2);

    // The entry of D - 2 goes as soon as the day is D, even though this call fires nothing.
    EXPECT_EQ(scheduler.due_checked(at(D, 1, 0, 0), std::nullopt, inserts), none);
    ASSERT_EQ(scheduler.fired().size(), 1u);
    EXPECT_EQ(scheduler.fired()[0].second, D - 1);
    EXPECT_EQ(scheduler.fired()[0].first, Identity::of(inserts[0]));
    EXPECT_EQ(scheduler.last(), at(D, 1, 0, 0));
}

// Once the day number has changed, only the fired list keeps an insert from
// firing twice; it must match the insert even when its path is respelled.
TEST(DueCheck, FiredListMatchesPathsByComponent) {
    std::vector<Insert> inserts = {insert_at(32400, true, "/v//a.mp4")};
    Scheduler scheduler;
    scheduler.due_checked(at(D, 8, 59, 59.5), std::nullopt, inserts);
    ASSERT_EQ(scheduler.due_checked(at(D, 9, 0, 0.5), milliseconds(1000), inserts), 0u);

    // Double slashes, a dot piece and a trailing slash do not count as components, so both
    // spellings stand for the same insert.
    inserts = {insert_at(32400, true, "/v/./a.mp4/")};
    scheduler.due_checked(at(D - 1, 23, 59, 59), milliseconds(500), inserts);  // moves the mark off day D
    // Sets the mark just before 9:00 on day D again, so that the next call is a normal crossing
    // and only the fired list can stop it.
    scheduler.due_checked(at(D, 8, 59, 59.5), std::nullopt, inserts);
    EXPECT_EQ(scheduler.due_checked(at(D, 9, 0, 0.5), milliseconds(1000), inserts), none);

    inserts = {insert_at(32400, true, "/v/b.mp4")};  // another file is another insert
    // The same clock moves as above, now with another path. That this one fires shows that the
    // list, not the clock changes, held back the insert before.
    scheduler.due_checked(at(D - 1, 23, 59, 59), milliseconds(500), inserts);
    scheduler.due_checked(at(D, 8, 59, 59.5), std::nullopt, inserts);
    EXPECT_EQ(scheduler.due_checked(at(D, 9, 0, 0.5), milliseconds(1000), inserts), 0u);
}

}  // namespace
}  // namespace velmora_core::schedule
