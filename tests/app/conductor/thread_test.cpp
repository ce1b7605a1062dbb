// The engine on its own thread: commands from the test thread, the View read
// concurrently, an insert fired by the real monotonic clock, and the end.
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fake_deck.hpp"

namespace velmora::conductor::testing {
namespace {

using namespace std::chrono_literals;

// Polls for state that the engine thread changes, since the test thread cannot tick the engine
// itself. The test uses it between commands, so each step starts only after the previous one has
// shown its effect.
template <class Condition>
bool wait_for(Condition condition, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds without
    // sleeping.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ConductorThread, runs_an_insert_between_commands_and_ends_on_shutdown) {
    auto registry = std::make_shared<Registry>();
    auto view = std::make_shared<SharedView>();
    // Shared ownership keeps the counter, like the view and the promise, alive for the engine
    // thread if a failed ASSERT leaves the test early.
    auto wakes = std::make_shared<std::atomic<int>>(0);
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> gone = ended->get_future();
    // The wall clock stands half a second before an insert's time until the
    // test is ready for it, then runs on: however slow the machine, the insert
    // never comes early.
    using Steady = std::chrono::steady_clock;
    auto released = std::make_shared<std::atomic<Steady::time_point>>(Steady::time_point::max());
    Clock clock = [released] {
        const auto now = Steady::now();
        // Before the release both terms are time_point::max(), so the difference is zero and the
        // clock reads nine - 0.5. Released at T, it reads nine - 0.3 at T + 200 ms and reaches
        // nine at T + 500 ms.
        const auto since = std::max(now, released->load()) - released->load();
        return sched::Moment{some_day, nine - 0.5 + std::chrono::duration<double>(since).count()};
    };
    Channel ends = channel();
    Sender tx = ends.sender;
    spawn(Connections{std::move(ends.receiver),
                      std::nullopt,
                      view,
                      [wakes] { ++*wakes; },
                      clock,
                      std::make_unique<FakeFactory>(registry, [ended] { ended->set_value(); }),
                      {}});
    ends.sender = Sender{};

    tx.send(Command::ApplySettings{settings_with({insert_at("x.mp4", nine)})});
    tx.send(Command::Open{"a.mp4"});
    // Both decks must exist before ready() is called through the pointers below.
    ASSERT_TRUE(wait_for([&] { return registry->latest("a.mp4") && registry->latest("x.mp4"); }));
    registry->latest("a.mp4")->ready();
    registry->latest("x.mp4")->ready();
    ASSERT_TRUE(wait_for([&] { return view->read([](const View& v) { return v.main.has_value(); }); }));
    tx.send(Command::Play{});
    ASSERT_TRUE(
        wait_for([&] { return view->read([](const View& v) { return v.main && v.main->playing; }); }));
    ASSERT_FALSE(view->copy().insert_active) << "the insert came before the test was ready";
    // From here the insert falls due in half a second, with the main video already playing.
    released->store(Steady::now());

    ASSERT_TRUE(wait_for([&] { return view->copy().alpha > 0.0F; }));
    EXPECT_FALSE(registry->latest("a.mp4")->look().playing);
    tx.send(Command::SkipInsert{});
    ASSERT_TRUE(wait_for([&] { return !view->read([](const View& v) { return v.insert_active; }); }));
    EXPECT_TRUE(view->copy().main->playing) << "the main video resumes";
    // The skip arrives during the fade-in, before the insert's playing stage, so its deck is never
    // told to play.
    EXPECT_FALSE(registry->latest("x.mp4")->called("play"));

    tx.send(Command::Shutdown{});
    EXPECT_EQ(gone.wait_for(5s), std::future_status::ready) << "the engine and its decks are gone";
    // This has to follow the wait above: until the engine is gone, a send could still be accepted.
    EXPECT_FALSE(tx.send(Command::Play{})) << "nobody receives any more";
    EXPECT_GT(wakes->load(), 3);
}

}  // namespace
}  // namespace velmora::conductor::testing
