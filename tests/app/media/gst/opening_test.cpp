// Opening runs beside the engine thread. A FIFO that nobody writes to stands in
// for every file whose opening never returns (a share that stopped answering):
// no deck call waits for it, the deck fails once it has stalled, and a deck
// dropped at any point of such an opening leaves no thread or pipeline behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/media/gst/deck.hpp"
#include "deck_threads.hpp"
#include "support/temp_dir.hpp"

namespace velmora::media::gst {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(GstDeckOpening, AFileThatNeverOpensHoldsUpNothingAndLeavesNothingBehind) {
    struct Case {
        std::filesystem::path
            fifo;   // one per case: letting a dropped opening through must not let in the next
        int polls;  // polls 10 ms apart before the deck is dropped; -1: until it fails
    };
    std::vector<Case> cases;
    std::vector<std::unique_ptr<velmora::testing::TempDir>> dirs;
    for (const int polls : {0, 20, -1}) {  // dropped at once, while opening, once failed
        dirs.push_back(std::make_unique<velmora::testing::TempDir>());
        cases.push_back({dirs.back()->path() / "pipe.mp4", polls});
        ASSERT_EQ(::mkfifo(cases.back().fifo.c_str(), 0600), 0);
    }
    struct Seen {
        std::string failure;             // the last case's
        Clock::duration longest_call{};  // of open, poll, frame and the drop
    };
    // On a thread of its own, so an opening that holds its caller fails the
    // test instead of stalling the run.
    auto report = std::make_shared<std::promise<Seen>>();
    std::future<Seen> result = report->get_future();
    std::thread([cases, report] {
        Seen seen;
        auto timed = [&seen](auto&& call) {
            const auto start = Clock::now();
            call();
            seen.longest_call = std::max(seen.longest_call, Clock::now() - start);
        };
        for (const Case& c : cases) {
            std::unique_ptr<GstDeck> deck;
            timed([&] { deck = GstDeck::open(c.fifo); });
            const auto deadline = Clock::now() + 20s;
            for (int k = 0; c.polls < 0 || k < c.polls; ++k) {
                OpenState state;
                timed([&] { state = deck->poll(); });
                timed([&] { deck->frame(); });
                if (state.kind != OpenState::Kind::Pending || Clock::now() > deadline) {
                    seen.failure = state.error;
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
            timed([&] { deck.reset(); });
        }
        report->set_value(seen);
    }).detach();
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready) << "an opening held up its caller";
    const Seen seen = result.get();
    EXPECT_EQ(seen.failure, "Не вдалося прочитати файл pipe.mp4: невідома помилка");
    // Generous: a call that waited on the FIFO would never return at all.
    EXPECT_LT(seen.longest_call, 1s);
    EXPECT_TRUE(testing::deck_threads_end(20s)) << "a dropped opening kept its thread and pipeline";
}

}  // namespace
}  // namespace velmora::media::gst
