// Volume fades: the step rhythm, the level lists, the thread name, and how a
// newer generation stops an older fade in the situations a deck runs into.
#include "app/media/ramp/ramper.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::media::ramp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until `done` holds; fades end within tens of milliseconds, the deadline
// only keeps a broken fade from hanging the run.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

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

TEST(Ramper, WaitsOneWholeStepBeforeEachLevelThenFinishesOnARampThread) {
    auto trace = std::make_shared<Trace>();
    Ramper ramper([trace](std::chrono::nanoseconds d) { trace->add("wait " + std::to_string(d.count())); });
    ramper.start(
        {0.25f, 1.0f}, [trace](float level) { trace->add("apply " + std::to_string(level)); },
        [trace] { trace->add("then"); });

    ASSERT_TRUE(eventually([&] { return trace->copy().size() == 5; }));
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
    Ramper ramper;
    const auto started = Clock::now();
    ramper.start(
        rise_levels(0.0f, 1.0f),
        [landing](float) {
            std::lock_guard guard(landing->lock);
            landing->at.push_back(Clock::now());
        },
        nullptr);

    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(landing->lock);
        return landing->at.size() == 4;
    }));
    std::lock_guard guard(landing->lock);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_GE(landing->at[k] - started, step * static_cast<int>(k + 1)) << "level " << k + 1;
    }
}

// A stand-in for a deck's gain and player as the fades see them: the levels
// applied, the paused flag, and an optional hook run after a given level, on
// the ramp thread, to act at an exact point of a running fade.
struct Player {
    std::mutex lock;
    std::vector<float> applied;
    std::atomic<float> current{1.0f};
    std::atomic<float> wanted{1.0f};
    std::atomic<int> pauses{0};
    std::atomic<int> finished{0};  // fades whose last level or `then` ran
    std::function<void(std::size_t)> after_apply;

    std::vector<float> levels() {
        std::lock_guard guard(lock);
        return applied;
    }
};

// The deck's three fades, wired as the GStreamer deck wires them.
struct Fades {
    Ramper ramper;
    std::shared_ptr<Player> player = std::make_shared<Player>();

    std::function<void(float)> apply() {
        return [p = player](float level) {
            p->current.exchange(level);
            std::size_t count;
            {
                std::lock_guard guard(p->lock);
                p->applied.push_back(level);
                count = p->applied.size();
            }
            if (p->after_apply) {
                p->after_apply(count);
            }
        };
    }
    void rise_to(float target) {
        auto levels = rise_levels(player->current.load(), target);
        auto p = player;
        ramper.start(
            levels,
            [apply = apply(), p, last = levels.size()](float level) mutable {
                apply(level);
                if (--last == 0) {
                    ++p->finished;
                }
            },
            nullptr);
    }
    void fall() {
        auto p = player;
        ramper.start(fall_levels(player->current.load()), apply(), [p] {
            ++p->pauses;
            p->current.exchange(p->wanted.load());
            ++p->finished;
        });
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
        fades.player->after_apply = [f, act_after, act,
                                     fired = std::make_shared<std::atomic<bool>>(false)](std::size_t count) {
            if (count == act_after && !fired->exchange(true)) {
                act(*f);
            }
        };
        c.first(fades);
        ASSERT_TRUE(eventually([&] { return fades.player->finished.load() == 1; })) << c.what;
        // Give a wrongly surviving fade time to show itself: it would step within 5 ms.
        std::this_thread::sleep_for(4 * step);
        EXPECT_EQ(fades.player->levels(), c.want_levels) << c.what;
        EXPECT_EQ(fades.player->pauses.load(), c.want_pauses) << c.what;
        EXPECT_EQ(fades.player->current.load(), c.want_current) << c.what;
        EXPECT_EQ(fades.player->finished.load(), 1) << c.what;
    }
}

TEST(Ramper, IncrementAloneCancelsWithoutRunningThen) {
    // A deck's stop or immediate volume change bumps the counter with no new fade.
    auto trace = std::make_shared<Trace>();
    auto gate = std::make_shared<std::atomic<bool>>(false);
    Ramper ramper([trace, gate](std::chrono::nanoseconds) {
        trace->add("wait");
        while (!gate->load()) {
            std::this_thread::sleep_for(100us);
        }
    });
    ramper.start(
        {0.5f, 0.0f}, [trace](float) { trace->add("apply"); }, [trace] { trace->add("then"); });
    ASSERT_TRUE(eventually([&] { return trace->copy().size() == 1; }));
    const auto before = ramper.generation();
    EXPECT_EQ(ramper.increment(), before + 1);
    gate->store(true);
    std::this_thread::sleep_for(4 * step);
    EXPECT_EQ(trace->copy(), std::vector<std::string>{"wait"});
}

}  // namespace
}  // namespace velmora::media::ramp
