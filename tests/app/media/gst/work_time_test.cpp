// An opening counts as moving while its own threads get the processor: the
// time of a thread that worked for it stays counted after it left or ended,
// and neither a thread that waits nor any other thread of the process adds.
#include "app/media/gst/work_time.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <future>
#include <thread>

namespace velmora::media::gst {
namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds own_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Keeps the processor until this thread has used `amount` more of it.
void work_for(std::chrono::nanoseconds amount) {
    const auto until = own_time() + amount;
    while (own_time() < until) {
    }
}

TEST(WorkTime, counts_the_work_of_its_own_threads_only_and_keeps_what_left) {
    // What must not count is more than twice the slack, so that counting any
    // of it fails; the slack covers a machine so busy that a thread's own
    // clock reads a little more than it spun for.
    constexpr auto counted = 100ms, uncounted = 250ms, slack = 100ms;
    enum class End { leaves, rejoins_and_leaves, ends_without_leaving };
    for (const End end : {End::leaves, End::rejoins_and_leaves, End::ends_without_leaving}) {
        SCOPED_TRACE(static_cast<int>(end));
        WorkTime work;
        std::promise<void> joined, go, worked, finish;
        std::thread member([&, go_on = go.get_future(), finish_on = finish.get_future()] {
            work.join();
            joined.set_value();
            go_on.wait();  // joined, but waiting
            work_for(counted);
            if (end == End::rejoins_and_leaves) {
                work.leave();
                work_for(uncounted);  // between its stints
                work.join();
                work_for(counted);
            }
            worked.set_value();
            finish_on.wait();
            if (end != End::ends_without_leaving) {
                work.leave();
                work_for(uncounted);  // after it left
            }
        });
        joined.get_future().wait();
        work_for(uncounted);  // another thread of the process
        EXPECT_LT(work.used(), slack) << "a waiting member or a stranger was counted";
        go.set_value();
        worked.get_future().wait();
        const auto expected = end == End::rejoins_and_leaves ? 2 * counted : counted;
        const auto while_there = work.used();
        EXPECT_GE(while_there, expected);
        EXPECT_LT(while_there, expected + slack);
        finish.set_value();
        member.join();
        // A thread that ended without leaving keeps what it was last seen to use.
        const auto after = work.used();
        EXPECT_GE(after, while_there);
        EXPECT_LT(after, expected + slack);
        EXPECT_EQ(work.used(), after) << "a member that is gone is counted still";
    }
}

}  // namespace
}  // namespace velmora::media::gst
