#include "kit/input/press_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;
using appkit_input::Instant;
using appkit_input::PressQueue;

TEST(PressQueue, keeps_the_newest_32_of_33_pushes_with_their_sequence_numbers) {
    PressQueue queue;
    const Instant base{};
    for (std::uint32_t i = 1; i <= 33; ++i)
        queue.push(i % 3, base + i * 1ms);
    const auto taken = queue.take();
    ASSERT_EQ(taken.size(), 32u);
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const std::uint64_t seq = i + 2;
        EXPECT_EQ(taken[i].seq, seq);
        EXPECT_EQ(taken[i].at, base + seq * 1ms);
        EXPECT_EQ(taken[i].clicks, seq % 3 == 0 ? 1u : seq % 3) << "a click count of 0 is recorded as 1";
    }
    EXPECT_TRUE(queue.take().empty());
    queue.push(2, base);
    const auto next = queue.take();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].seq, 34u) << "take leaves the numbering alone";
    EXPECT_EQ(next[0].clicks, 2u);
}

TEST(PressQueue, process_wide_queue_starts_empty_at_sequence_one) {
    // The queue lives as long as the process: only a process's first round sees it fresh.
    static bool ran = false;
    if (std::exchange(ran, true))
        GTEST_SKIP() << "the process-wide queue was used by an earlier round";
    EXPECT_TRUE(appkit_input::QUEUE.take().empty());
    appkit_input::QUEUE.push(0, Instant{});
    const auto taken = appkit_input::QUEUE.take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].seq, 1u);
    EXPECT_EQ(taken[0].clicks, 1u);
}

// Pushes from several threads against a taking thread: every press is numbered
// once, and what one take returns is in push order and after the previous take.
TEST(PressQueue, concurrent_pushes_and_takes_never_reuse_or_reorder_numbers) {
    PressQueue queue;
    constexpr int threads = 4, per_thread = 2000;
    std::atomic<int> running{threads};
    std::vector<std::jthread> pushers;
    for (int t = 0; t < threads; ++t) {
        pushers.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i)
                queue.push(1, appkit_input::Clock::now());
            running.fetch_sub(1);
        });
    }
    std::uint64_t last = 0, seen = 0;
    auto drain = [&] {
        for (const auto& press : queue.take()) {
            EXPECT_GT(press.seq, last);
            last = press.seq;
            ++seen;
        }
    };
    while (running.load() > 0)
        drain();
    pushers.clear();
    drain();
    EXPECT_LE(last, std::uint64_t{threads * per_thread});
    EXPECT_GE(seen, 32u);
}

TEST(IntervalFromSeconds, converts_platform_values) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {std::nan(""), 500ms},
        {inf, 500ms},
        {-inf, 500ms},
        {0.0, 500ms},
        {-0.0, 500ms},
        {-0.25, 500ms},
        {0.5, 500ms},
        {0.25, 250ms},
        {1e-10, 0ns},
        {std::ldexp(1.0, -31), 0ns},  // 0.47 ns
        {0.3, 300ms},                 // not exact in binary, nearest ns
        // Exactly 1.49999999999999999e-9 and 2.50000000000000005e-9: a product in
        // double arithmetic lands on the tie and rounds both the wrong way.
        {1.5e-9, 1ns},
        {2.5e-9, 3ns},
        {std::ldexp(3.0, -31), 1ns},               // 1.397 ns
        {1e300, std::chrono::nanoseconds::max()},  // saturates
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appkit_input::interval_from_seconds(c.seconds), c.expected) << c.seconds;
    }
}

}  // namespace
