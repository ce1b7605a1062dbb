/*
 * Checks how version text is parsed, which of two versions counts as newer, and when the startup
 * moment falls due. The version tests are tables of inputs and results, where an empty optional
 * means that the text is refused. The schedule is fed elapsed spans instead of reading a clock, so
 * thirty seconds pass without waiting.
 */
#include "kit/update/version.hpp"

#include <gtest/gtest.h>

#include "kit/update/schedule.hpp"

namespace {

using namespace std::chrono_literals;
using appkit_update::schedule::Due;
using appkit_update::schedule::Schedule;
using appkit_update::version::Version;

struct ParseCase {
    const char* text;
    std::optional<Version> expected;
};

// Leaving out pre means no label at all, which is not the same value as an empty label.
Version v(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
          std::optional<std::string> pre = {}) {
    return Version{major, minor, patch, std::move(pre)};
}

TEST(Version, parse_reads_three_numbers_and_an_optional_label) {
    // Leading zeros are dropped, so "01.002.3" equals 1.2.3. The text of twenty nines has as many
    // digits as the largest 64-bit value, so counting digits would not be enough to catch
    // overflow.
    const ParseCase cases[] = {
        {"1.4.2", v(1, 4, 2)},
        {" \t1.4.2\t ", v(1, 4, 2)},  // spaces and tabs around are ignored
        {"\n1.4.2", std::nullopt},    // other white space is not
        {"1.4.2\r\n", std::nullopt},
        {"01.002.3", v(1, 2, 3)},
        {"18446744073709551615.0.0", v(UINT64_MAX, 0, 0)},
        {"18446744073709551616.0.0", std::nullopt},  // one above the largest
        {"99999999999999999999.0.0", std::nullopt},
        {"1.5.0-beta.2", v(1, 5, 0, "beta.2")},
        {"1.2.3-rc-1", v(1, 2, 3, "rc-1")},  // the split is at the first "-"
        {"1.2.3-", std::nullopt},
        {"1.2.3-rc_1", std::nullopt},
        {"1.2.3-rc 1", std::nullopt},
        {"1.2.3 -rc", std::nullopt},
        {"-1.2.3", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"+1.2.3", std::nullopt},
        {"1.2.3+build", std::nullopt},
        {"", std::nullopt},
        {"1.2.3-\xD0\xB1", std::nullopt},  // a label letter outside ASCII
    };
    for (const auto& c : cases)
        EXPECT_EQ(Version::parse(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Version, newer_orders_numbers_then_release_over_pre_release) {
    struct Case {
        const char* a;
        const char* b;
        bool a_newer;
        bool b_newer;
    };
    // Both directions are listed because two versions may be unordered, with neither newer.
    // Numbers compare as numbers, so 1.10.0 beats 1.9.9, and a label matters only when all three
    // are equal: 1.2.4-rc.1 still beats 1.2.3.
    const Case cases[] = {
        {"1.10.0", "1.9.9", true, false},
        {"2.0.0", "1.99.99", true, false},
        {"1.2.4", "1.2.3", true, false},
        {"1.2.3", "1.2.3-rc.1", true, false},
        {"1.2.3-rc.1", "1.2.3-rc.2", false, false},  // pre-releases of the same numbers are not ordered
        {"1.2.3-rc.9", "1.2.3-alpha", false, false},
        {"1.2.3", "1.2.3", false, false},
        {"1.2.4-rc.1", "1.2.3", true, false},
        {"0.1.17-rc.1", "0.1.16", true, false},
    };
    for (const auto& c : cases) {
        // value() throws on text that does not parse, so a bad table entry fails the test.
        const auto a = Version::parse(c.a).value();
        const auto b = Version::parse(c.b).value();
        EXPECT_EQ(a.is_newer_than(b), c.a_newer) << c.a << " against " << c.b;
        EXPECT_EQ(b.is_newer_than(a), c.b_newer) << c.b << " against " << c.a;
    }
}

TEST(Schedule, startup_falls_due_once_when_thirty_seconds_have_summed_up) {
    Schedule schedule;
    EXPECT_EQ(schedule.advance(0s), Due::Nothing);
    EXPECT_EQ(schedule.advance(29900ms), Due::Nothing);
    EXPECT_EQ(schedule.advance(99999999ns), Due::Nothing) << "one nanosecond short";
    // The spans add up without rounding: 29.9 s and 99999999 ns make 29.999999999 s, and this last
    // nanosecond completes 30 s.
    EXPECT_EQ(schedule.advance(1ns), Due::Startup);
    EXPECT_FALSE(schedule.first.has_value());
    // Another full thirty seconds brings no second startup, so the sum does not start over.
    EXPECT_EQ(schedule.advance(30s), Due::Nothing);
    EXPECT_EQ(schedule.advance(0s), Due::Nothing);

    // A fresh schedule, since the first has used up its startup. A step that jumps past the mark
    // must still trigger it.
    Schedule late;
    EXPECT_EQ(late.advance(31s), Due::Startup) << "one long frame";
    EXPECT_EQ(late.advance(31s), Due::Nothing);
}

}  // namespace
