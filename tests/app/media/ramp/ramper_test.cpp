// Volume fades: the step rhythm, the level lists, the thread name, and how a
// newer generation stops an older fade in the situations a deck runs into.
#include "app/media/ramp/ramper.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::media::ramp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(Levels, RiseAndFallLandExactlyOnTheirTarget) {
    struct Case {
        const char* what;
        std::vector<float> got;
        std::vector<float> want;
    };
    const Case cases[] = {
        {"rise from silence", rise_levels(0.0f, 1.0f), {0.25f, 0.5f, 0.75f, 1.0f}},
        {"retarget down to mute", rise_levels(0.5f, 0.0f), {0.375f, 0.25f, 0.125f, 0.0f}},
        // A target equal to the start still takes four steps of the same level.
        {"same level", rise_levels(0.6f, 0.6f), {0.6f, 0.6f, 0.6f, 0.6f}},
        {"fall from full", fall_levels(1.0f), {0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f}},
        {"fall from silence", fall_levels(0.0f), std::vector<float>(8, 0.0f)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
    // Rounding must never leave a fall a hair above silence.
    EXPECT_EQ(fall_levels(0.3f).back(), 0.0f);
    EXPECT_EQ(rise_levels(0.1f, 0.7f).back(), 0.7f);
}

// What a ramp thread did, in order: "wait 5000000", "apply 0.25", "then".
struct Trace {
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<std::string> names;
    void add(std::string event) {
        std::lock_guard guard(lock);
        events.push_back(std::move(event));
        names.push_back(thread_name());
    }
    std::vector<std::string> copy() {
        std::lock_guard guard(lock);
        return events;
    }
};

// Fade threads started and ended: a test waits for every fade to be over
// before it looks at what the fades did, so a fade that wrongly goes on has
// had its say. A gate, while closed, holds each step before its wait.
struct Threads {
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    int ended = 0;
    int held = 0;  // steps that reached the closed gate
    bool closed = false;
    bool refuse_next = false;  // the next start fails, as in a process out of threads

    // The fade threads keep the record alive: they may outlast the test's look.
    static ThreadStart starter(std::shared_ptr<Threads> threads) {
        return [threads](std::function<void()> body) {
            {
                std::lock_guard guard(threads->lock);
                if (std::exchange(threads->refuse_next, false)) {
                    return false;
                }
                ++threads->started;
            }
            return start_detached([threads, body = std::move(body)]() mutable {
                body();
                body = nullptr;  // the fade's actions go before it counts as ended
                threads->set([&] { ++threads->ended; });
            });
        };
    }
    // Holds the step while the gate is closed, then waits as `wait` does.
    static StepWait gated(std::shared_ptr<Threads> threads, StepWait wait) {
        return [threads, wait = std::move(wait)](std::chrono::nanoseconds d) {
            {
                std::unique_lock guard(threads->lock);
                if (threads->closed) {
                    ++threads->held;
                    threads->changed.notify_all();
                    threads->changed.wait(guard, [&] { return !threads->closed; });
                }
            }
            wait(d);
        };
    }
    void set(const std::function<void()>& change) {
        {
            std::lock_guard guard(lock);
            change();
        }
        changed.notify_all();
    }
    bool wait_for(const std::function<bool()>& done) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, done);
    }
    bool all_ended() {
        return wait_for([this] { return ended == started; });
    }
};

TEST(Ramper, WaitsOneWholeStepBeforeEachLevelThenFinishesOnARampThread) {
    auto trace = std::make_shared<Trace>();
    auto threads = std::make_shared<Threads>();
    Ramper ramper(
        {.wait = [trace](std::chrono::nanoseconds d) { trace->add("wait " + std::to_string(d.count())); },
         .start_thread = Threads::starter(threads)});
    ASSERT_TRUE(ramper.start(
        {0.25f, 1.0f}, [trace](float level) { trace->add("apply " + std::to_string(level)); },
        [trace] { trace->add("then"); }));

    ASSERT_TRUE(threads->all_ended());
    EXPECT_EQ(trace->copy(), (std::vector<std::string>{"wait 5000000", "apply 0.250000", "wait 5000000",
                                                       "apply 1.000000", "then"}));
    std::lock_guard guard(trace->lock);
    for (const auto& name : trace->names) {
        EXPECT_EQ(name, "ramp");
    }
}

TEST(Ramper, RealStepsLandNoSoonerThanFiveMillisecondsApart) {
    struct Landing {
        std::mutex lock;
        std::vector<Clock::time_point> at;
    };
    auto landing = std::make_shared<Landing>();
    auto threads = std::make_shared<Threads>();
    Ramper ramper({.start_thread = Threads::starter(threads)});
    const auto started = Clock::now();
    ASSERT_TRUE(ramper.start(
        rise_levels(0.0f, 1.0f),
        [landing](float) {
            std::lock_guard guard(landing->lock);
            landing->at.push_back(Clock::now());
        },
        nullptr));

    ASSERT_TRUE(threads->all_ended());
    std::lock_guard guard(landing->lock);
    ASSERT_EQ(landing->at.size(), 4U);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_GE(landing->at[k] - started, step * static_cast<int>(k + 1)) << "level " << k + 1;
    }
}

// A stand-in for a deck's gain and player as the fades see them: the levels
// applied, the paused flag, and an optional hook run on the ramp thread before
// a step, to act at an exact point of a running fade.
struct Player {
    std::mutex lock;
    std::vector<float> applied;
    std::atomic<float> current{1.0f};
    std::atomic<float> wanted{1.0f};
    std::atomic<int> pauses{0};
    std::function<void(std::size_t)> before_step;  // given the number of levels applied so far

    std::vector<float> levels() {
        std::lock_guard guard(lock);
        return applied;
    }
};

// The deck's three fades, wired as the GStreamer deck wires them.
struct Fades {
    std::shared_ptr<Threads> threads = std::make_shared<Threads>();
    std::shared_ptr<Player> player = std::make_shared<Player>();
    Ramper ramper{{.wait =
                       [p = player](std::chrono::nanoseconds d) {
                           if (p->before_step) {
                               p->before_step(p->levels().size());
                           }
                           wait_whole(d);
                       },
                   .start_thread = Threads::starter(threads)}};

    std::function<void(float)> apply() {
        return [p = player](float level) {
            p->current.exchange(level);
            std::lock_guard guard(p->lock);
            p->applied.push_back(level);
        };
    }
    void rise_to(float target) {
        ASSERT_TRUE(ramper.start(rise_levels(player->current.load(), target), apply(), nullptr));
    }
    void fall() {
        auto p = player;
        ASSERT_TRUE(ramper.start(fall_levels(player->current.load()), apply(), [p] {
            ++p->pauses;
            p->current.exchange(p->wanted.load());
        }));
    }
};

TEST(Ramper, NewerGenerationStopsAnOlderFadeAtItsNextStep) {
    struct Case {
        const char* what;
        std::size_t act_after;                   // levels applied by the first fade before acting
        std::function<void(Fades&)> first, act;  // the act runs on the first fade's thread
        std::vector<float> want_levels;
        int want_pauses;
        float want_current;
    };
    const Case cases[] = {
        // Play twice within 20 ms: the second rise starts where the first got to.
        {"second play",
         2,
         [](Fades& f) {
             f.player->current = 0.0f;
             f.rise_to(1.0f);
         },
         [](Fades& f) { f.rise_to(1.0f); },
         {0.25f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f},
         0,
         1.0f},
        // Pause then play within 40 ms: the player is never paused and the
        // rise goes up from the level the fall had reached.
        {"play during pause fade",
         3,
         [](Fades& f) { f.fall(); },
         [](Fades& f) { f.rise_to(1.0f); },
         {0.875f, 0.75f, 0.625f, 0.71875f, 0.8125f, 0.90625f, 1.0f},
         0,
         1.0f},
        // Mute during a rise: the retarget brings it down to silence in four steps.
        {"mute during rise",
         2,
         [](Fades& f) {
             f.player->current = 0.0f;
             f.rise_to(1.0f);
         },
         [](Fades& f) { f.rise_to(0.0f); },
         {0.25f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f},
         0,
         0.0f},
        // A volume change during a fall only moves `wanted`: the fall ends,
        // pauses, and restores the new level.
        {"volume during pause fade",
         2,
         [](Fades& f) { f.fall(); },
         [](Fades& f) { f.player->wanted = 0.3f; },
         {0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f},
         1,
         0.3f},
    };
    for (const auto& c : cases) {
        Fades fades;
        auto* f = &fades;
        const auto act_after = c.act_after;
        auto act = c.act;
        fades.player->before_step =
            [f, act_after, act, fired = std::make_shared<std::atomic<bool>>(false)](std::size_t applied) {
                if (applied == act_after && !fired->exchange(true)) {
                    act(*f);
                }
            };
        c.first(fades);
        ASSERT_TRUE(fades.threads->all_ended()) << c.what;
        EXPECT_EQ(fades.player->levels(), c.want_levels) << c.what;
        EXPECT_EQ(fades.player->pauses.load(), c.want_pauses) << c.what;
        EXPECT_EQ(fades.player->current.load(), c.want_current) << c.what;
    }
}

// A deck's stop or immediate volume change bumps the counter with no new fade;
// so does a fade that gets no thread, after which the deck sets the level
// itself: in either case an older fade must not step or finish after it.
TEST(Ramper, ACancelWithoutARunningFadeStopsTheOlderOne) {
    for (const bool by_refused_start : {false, true}) {
        auto trace = std::make_shared<Trace>();
        auto threads = std::make_shared<Threads>();
        Ramper ramper(
            {.wait = Threads::gated(threads, wait_whole), .start_thread = Threads::starter(threads)});
        threads->set([&] { threads->closed = true; });
        ASSERT_TRUE(ramper.start(
            {0.5f, 0.0f}, [trace](float) { trace->add("apply"); }, [trace] { trace->add("then"); }));
        ASSERT_TRUE(threads->wait_for([&] { return threads->held == 1; }));
        const auto before = ramper.generation();
        if (by_refused_start) {
            threads->set([&] { threads->refuse_next = true; });
            EXPECT_FALSE(ramper.start(
                {0.5f}, [trace](float) { trace->add("apply refused"); },
                [trace] { trace->add("then refused"); }));
        } else {
            ramper.increment();
        }
        EXPECT_EQ(ramper.generation(), before + 1) << by_refused_start;
        threads->set([&] { threads->closed = false; });
        ASSERT_TRUE(threads->all_ended());
        EXPECT_EQ(threads->started, 1);
        EXPECT_EQ(trace->copy(), std::vector<std::string>{}) << by_refused_start;
    }
}

}  // namespace
}  // namespace velmora::media::ramp
