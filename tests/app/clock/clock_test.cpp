// The local clock: offset text, day numbers, carrying the offset into the day,
// the environment read at every call, and summer-time changes fed through the
// due-check.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "app/clock/clock.hpp"

namespace velmora::clock {
namespace {

using namespace std::chrono;
using velmora_core::schedule::Insert;
using velmora_core::schedule::Scheduler;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

private:
    void set(const char* value) {
        if (value) {
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
        tzset();
    }
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ClockOffset, ReadsDecimalNumbersOnly) {
    const struct {
        const char* text;
        double offset;
    } cases[] = {
        {"60", 60},
        {"  60 \t\n", 60},
        {"\xC2\xA0"
         "60\xE3\x80\x80",
         60},  // Unicode white space
        {"-0.5", -0.5},
        {"+2.5", 2.5},
        {"1e3", 1000},
        {"1E-3", 0.001},
        {"-2.5e+2", -250},
        {".5", 0.5},
        {"5.", 5},
        {"3600.5", 3600.5},
        {"", 0},
        {"   ", 0},
        {"abc", 0},
        {"60s", 0},
        {"1.2.3", 0},
        {"1e", 0},
        {".", 0},
        {"+", 0},
        {"0x10", 0},
        {"3600,5", 0},
        {"1 000", 0},
        {"\xFF"
         "60",
         0},         // not UTF-8
        {"inf", 0},  // non-finite values would stop the schedule
        {"-infinity", 0},
        {"NaN", 0},
        {"1e400", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_offset(c.text), c.offset) << '"' << c.text << '"';
    }
    EXPECT_EQ(parse_offset(nullptr), 0.0);
}

TEST(ClockDayNumber, CountsFromTheStartOfTheEra) {
    const struct {
        int year;
        unsigned month, day;
        std::int64_t number;
    } cases[] = {
        {1, 1, 1, 1},          {1970, 1, 1, 719163}, {1900, 3, 1, 693655},  {1600, 3, 1, 584083},
        {2000, 2, 29, 730179}, {2024, 1, 1, 738886}, {2024, 3, 31, 738976}, {9999, 12, 31, 3652059},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(day_number(c.year, c.month, c.day), c.number) << c.year << '-' << c.month << '-' << c.day;
    }
}

constexpr std::int64_t kNewYear2024 = 738886;
constexpr std::int64_t kMaxDay = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinDay = std::numeric_limits<std::int64_t>::min();

TEST(ClockShift, CarriesTheOffsetIntoTheDay) {
    const LocalTime new_year{.year = 2024, .month = 1, .day = 1};
    auto local = [&](std::uint32_t seconds, std::uint32_t nanos) {
        LocalTime t = new_year;
        t.seconds_of_day = seconds;
        t.nanos = nanos;
        return t;
    };
    const struct {
        const char* name;
        LocalTime local;
        double offset;
        std::int64_t day;
        double secs;
    } cases[] = {
        {"no offset", local(45296, 500'000'000), 0, kNewYear2024, 45296.5},
        {"into the next day", local(84600, 0), 3600.5, kNewYear2024 + 1, 1800.5},
        {"a whole day back", local(43200, 0), -86400, kNewYear2024 - 1, 43200},
        {"half a second back over midnight", local(0, 200'000'000), -0.5, kNewYear2024 - 1, 86399.7},
        {"many days ahead", local(0, 0), 86400.0 * 1000 + 1, kNewYear2024 + 1000, 1},
        {"last nanosecond of the day", local(86399, 999'999'999), 0, kNewYear2024, 86399.999999999},
        {"beyond the day number's range", local(0, 0), 1e300, kMaxDay, std::nan("")},
        {"below the day number's range", local(0, 0), -1e300, kMinDay + kNewYear2024, std::nan("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Moment m = shifted(c.local, c.offset);
        EXPECT_EQ(m.day, c.day);
        if (!std::isnan(c.secs)) {
            EXPECT_NEAR(m.secs, c.secs, 1e-6);
            EXPECT_GE(m.secs, 0.0);
            EXPECT_LT(m.secs, 86400.0);
        }
    }
}

// The variable is read at every call: changing it moves the very next reading.
TEST(ClockNow, FollowsTheSystemClockAndTheOffsetOfEachCall) {
    ScopedEnv unset("VELMORA_CLOCK_OFFSET", nullptr);
    const auto before = system_clock::now();
    const Moment plain = now();
    const LocalTime expected = local_time_at(before);
    const double expected_abs =
        86400.0 * static_cast<double>(day_number(expected.year, expected.month, expected.day)) +
        expected.seconds_of_day + expected.nanos / 1e9;
    EXPECT_NEAR(plain.absolute(), expected_abs, 2.0);
    EXPECT_GE(plain.secs, 0.0);
    EXPECT_LT(plain.secs, 86400.0);

    ScopedEnv tomorrow("VELMORA_CLOCK_OFFSET", " 86400 ");
    EXPECT_NEAR(now().absolute() - plain.absolute(), 86400.0, 2.0);
    ScopedEnv garbage("VELMORA_CLOCK_OFFSET", "soon");
    EXPECT_NEAR(now().absolute() - plain.absolute(), 0.0, 2.0);
}

// India is 5:30 ahead of UTC and Japan 9:00, neither with summer time.
constexpr double kTokyoAheadOfKolkata = 3.5 * 3600;

// A running process sees the zone change from the next reading on: localtime_r
// alone read the zone once per process, and the schedule ran hours off until a
// restart.
TEST(ClockNow, FollowsAChangeOfTheZoneNamedByTz) {
    ScopedEnv unset("VELMORA_CLOCK_OFFSET", nullptr);
    ScopedEnv zone("TZ", "Asia/Kolkata");
    const Moment before = now();
    setenv("TZ", "Asia/Tokyo", 1);  // nothing else tells the C library
    const Moment after = now();
    EXPECT_NEAR(after.absolute() - before.absolute(), kTokyoAheadOfKolkata, 2.0);
}

// In a child process with mount namespaces of its own: binds Kolkata's zone
// file over /etc/localtime, reads the clock, binds Tokyo's over it (a file of
// another identity, as when the desktop's settings replace the link), reads
// again. Writes the difference in seconds, or "skip: " and why it could not.
int read_across_a_zone_file_swap(int out) {
    auto say = [&](const std::string& text) {
        return ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    };
    auto failed = [&](const std::string& what) { return say("skip: " + what + ": " + std::strerror(errno)); };
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        // Without the right to mount: root of a user namespace of our own.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return failed("no mount namespace");
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("mounts stay shared");
    auto bind = [](const char* zone) {
        return ::mount((std::string("/usr/share/zoneinfo/") + zone).c_str(), "/etc/localtime", nullptr,
                       MS_BIND, nullptr) == 0;
    };
    if (!bind("Asia/Kolkata"))
        return failed("no zone file to bind over /etc/localtime");
    const Moment before = now();
    if (!bind("Asia/Tokyo"))
        return failed("the second bind");
    const Moment after = now();
    return say(std::to_string(after.absolute() - before.absolute()));
}

TEST(ClockNow, FollowsTheSystemZoneFileBeingReplaced) {
    ScopedEnv unset("VELMORA_CLOCK_OFFSET", nullptr);
    ScopedEnv system_zone("TZ", nullptr);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        ::_exit(read_across_a_zone_file_swap(fds[1]));
    }
    ::close(fds[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    if (said.starts_with("skip: "))
        GTEST_SKIP() << said;
    EXPECT_NEAR(std::stod(said), kTokyoAheadOfKolkata, 2.0);
}

// Summer-time changes in a real zone, driven through the same local-time
// reading as now() and fed tick by tick to the due-check.
class SummerTime : public ::testing::Test {
protected:
    ScopedEnv zone_{"TZ", "Europe/Kyiv"};

    static system_clock::time_point utc(std::int64_t epoch_seconds) {
        return system_clock::time_point(seconds(epoch_seconds));
    }

    // Ticks every 0.5 s for `hours` from `start`; returns how often each insert fired.
    static std::map<std::size_t, int> fire_counts(
        system_clock::time_point start, int hours, const std::vector<Insert>& inserts,
        std::map<std::size_t, system_clock::time_point>* first_fire) {
        Scheduler scheduler;
        std::map<std::size_t, int> counts;
        std::optional<nanoseconds> elapsed;
        for (auto t = start; t < start + std::chrono::hours(hours); t += milliseconds(500)) {
            if (auto index = scheduler.due_checked(shifted(local_time_at(t), 0.0), elapsed, inserts)) {
                if (counts[*index]++ == 0 && first_fire) {
                    (*first_fire)[*index] = t;
                }
            }
            elapsed = milliseconds(500);
        }
        return counts;
    }

    static std::vector<Insert> inserts_at(std::initializer_list<std::uint32_t> times) {
        std::vector<Insert> inserts;
        for (std::uint32_t time : times) {
            inserts.push_back(Insert{.path = "/v/" + std::to_string(time), .time = time, .enabled = true});
        }
        return inserts;
    }
};

constexpr std::int64_t kSpringChange = 1711846800;  // 2024-03-31 01:00 UTC: 03:00 EET becomes 04:00 EEST
constexpr std::int64_t kAutumnChange = 1729990800;  // 2024-10-27 01:00 UTC: 04:00 EEST becomes 03:00 EET

TEST_F(SummerTime, SkippedHourFiresNothing) {
    ASSERT_EQ(local_time_at(utc(kSpringChange - 1)).seconds_of_day, 3 * 3600 - 1) << "zone data missing";
    ASSERT_EQ(local_time_at(utc(kSpringChange)).seconds_of_day, 4 * 3600u);
    // 02:30, 03:00, 03:30, 03:59:59 and 04:30 local.
    const auto inserts = inserts_at({9000, 10800, 12600, 14399, 16200});
    const auto counts = fire_counts(utc(kSpringChange - 3600) + milliseconds(250), 3, inserts, nullptr);
    EXPECT_EQ(counts, (std::map<std::size_t, int>{{0, 1}, {4, 1}}));
}

TEST_F(SummerTime, RepeatedHourFiresEachInsertOnce) {
    ASSERT_EQ(local_time_at(utc(kAutumnChange)).seconds_of_day, 3 * 3600u) << "zone data missing";
    const auto inserts = inserts_at({9000, 10800, 12600, 14399, 16200});
    std::map<std::size_t, system_clock::time_point> first_fire;
    const auto start = utc(kAutumnChange - 2 * 3600) + milliseconds(250);
    const auto counts = fire_counts(start, 4, inserts, &first_fire);
    EXPECT_EQ(counts, (std::map<std::size_t, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}));
    // 03:30 fires in the first pass through the hour, in summer time.
    EXPECT_EQ(first_fire[2], utc(kAutumnChange - 1800) + milliseconds(250));
}

}  // namespace
}  // namespace velmora::clock
