// The engine's commands, publishing, waking and sleeping, driven tick by tick
// with scripted decks and hand-moved clocks.
#include <cmath>

#include <gtest/gtest.h>

#include "fake_deck.hpp"

namespace velmora::conductor::testing {
namespace {

using namespace std::chrono_literals;

// Guards against repaint storms (waking on a moving clock) and against a
// frozen screen (missing a change the user must see).
TEST(Conductor, wakes_the_ui_only_when_what_it_shows_changes) {
    Rig rig;
    // Filled in by the fourth step and used by later ones through the reference captures, so the
    // steps work only in this order.
    std::shared_ptr<Script> main;
    // The change made before a tick, and whether that tick must wake the user interface.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool wakes;
    };
    const std::vector<Step> steps = {
        {"first tick with nothing open", [] {}, true},
        {"nothing changed", [] {}, false},
        {"a file starts opening", [&] { rig.send(Command::Open{"a.mp4"}); }, false},
        {"it becomes the main video",
         [&] {
             main = rig.deck("a.mp4");
             main->ready();
         },
         true},
        {"play", [&] { rig.send(Command::Play{}); }, true},
        {"a playing position moves", [&] { main->change([](DeckState& s) { s.time += 0.5; }); }, false},
        {"a new picture", [&] { main->new_picture(); }, true},
        {"pause", [&] { rig.send(Command::Pause{}); }, true},
        {"a seek while paused", [&] { rig.send(Command::SeekTo{42.0}); }, true},
        {"a new volume", [&] { rig.send(Command::SetVolume{0.5F}); }, true},
        {"the same volume again", [&] { rig.send(Command::SetVolume{0.5F}); }, false},
        {"mute", [&] { rig.send(Command::SetMuted{true}); }, true},
        {"a playback error", [&] { main->change([](DeckState& s) { s.errors = {"x"}; }); }, true},
        {"close", [&] { rig.send(Command::Close{}); }, true},
    };
    for (const Step& step : steps) {
        step.act();
        // Read after the act and before the tick, so just the wakes of the tick itself count. A
        // change must give exactly one wake, not one for each thing that changed.
        const int before = rig.wakes;
        rig.tick();
        EXPECT_EQ(rig.wakes - before, step.wakes ? 1 : 0) << step.what;
    }
}

TEST(Conductor, playback_commands_without_a_deck_do_nothing) {
    Rig rig;
    // Each entry is wrapped in Command because an initializer list needs a single element type.
    // All seven wait in the queue and are handled by the one tick below.
    for (Command command :
         {Command{Command::TogglePause{}}, Command{Command::Play{}}, Command{Command::Pause{}},
          Command{Command::SeekTo{5.0}}, Command{Command::SeekBy{5.0}}, Command{Command::SkipInsert{}},
          Command{Command::Close{}}}) {
        rig.send(command);
    }
    const View view = rig.tick();
    EXPECT_FALSE(view.main);
    EXPECT_FALSE(view.insert_active);
    // A command that finds no deck is dropped silently and not reported as an error.
    EXPECT_FALSE(view.error);
}

TEST(Conductor, seeks_reach_the_main_deck_clamped_to_the_video) {
    struct Case {
        double at;
        Command command;
        std::string seek;
    };
    // Relative seeks are worked out from the position and clamped here: 4 - 10 = -6 becomes 0, and
    // 95 + 10 = 105 becomes 100. An absolute seek is passed on as it is.
    const std::vector<Case> cases = {
        {4.0, Command::SeekBy{-10.0}, "seek 0"},
        {95.0, Command::SeekBy{10.0}, "seek 100"},
        {50.0, Command::SeekBy{-5.0}, "seek 45"},
        {50.0, Command::SeekTo{150.0}, "seek 150"},  // the deck clamps SeekTo itself
    };
    for (const Case& c : cases) {
        Rig rig;
        auto main = rig.open_main("a.mp4");
        main->change([&](DeckState& s) { s.time = c.at; });
        rig.send(c.command);
        rig.tick();
        // Comparing the whole list means that a second seek or any other recorded call fails the
        // case too.
        EXPECT_EQ(main->calls(), std::vector<std::string>{c.seek}) << c.seek;
    }
}

TEST(Conductor, volume_is_clamped_and_applied_to_main_and_preloads) {
    struct Case {
        float asked;
        float volume;
    };
    // One value above the range, one below and one inside it, which must pass unchanged.
    for (const Case c : {Case{1.5F, 1.0F}, Case{-0.2F, 0.0F}, Case{0.25F, 0.25F}}) {
        Rig rig;
        auto settings = settings_with({insert_at("x.mp4", nine)});
        settings.insert_muted = true;
        rig.send(Command::ApplySettings{settings});
        rig.now.secs = nine - 30.0;  // inside the preload window
        auto main = rig.open_main("a.mp4");
        auto insert = rig.deck("x.mp4");
        insert->ready();
        // Lets the engine take in the ready insert first, so the new volume has to reach a deck
        // that is already loaded, not just one opened later.
        rig.tick();
        rig.send(Command::SetVolume{c.asked});
        const View view = rig.tick();
        EXPECT_EQ(view.volume, c.volume);
        EXPECT_EQ(main->look().volume, c.volume);
        EXPECT_EQ(insert->look().volume, c.volume);
        // The insert switch mutes inserts only.
        EXPECT_FALSE(main->look().muted);
        EXPECT_TRUE(insert->look().muted);
    }
}

TEST(Conductor, of_two_opens_the_one_ready_last_stays) {
    Rig rig;
    rig.send(Command::Open{"a.mp4"});
    rig.send(Command::Open{"b.mp4"});
    // Both opens are taken up in this tick, so both decks exist afterwards: the second request
    // does not cancel the first.
    rig.tick();
    auto a = rig.deck("a.mp4");
    auto b = rig.deck("b.mp4");
    // The file asked for second becomes ready first. It is shown until a.mp4 is ready and replaces
    // it, so the order of readiness decides, not the order of the requests.
    b->ready();
    const View first = rig.tick();
    EXPECT_EQ(first.main->name, "b.mp4");
    a->ready();
    const View view = rig.tick();
    EXPECT_EQ(view.main->name, "a.mp4");
    // The user interface tells the new main video from the old by this.
    EXPECT_NE(view.main->opening, first.main->opening);
    // The number must stay the same on a tick without a new main video, or the user interface
    // would take the same video for another one.
    EXPECT_EQ(rig.tick().main->opening, view.main->opening);
    EXPECT_TRUE(b->look().destroyed);
    // The replaced deck gets stop_now and no other call before it is destroyed.
    EXPECT_EQ(b->calls(), std::vector<std::string>{"stop_now"});
    EXPECT_TRUE(a->calls().empty()) << "a new main video is not started";
    EXPECT_EQ(a->look().picture_max, (std::pair<std::uint64_t, std::uint64_t>{1920, 1080}));
}

TEST(Conductor, rewinds_a_main_video_that_played_to_its_end) {
    struct Case {
        const char* what;
        bool rewind_at_end;
        bool played_to_end;  // else paused by the user before its end
        bool rewound;
    };
    const std::vector<Case> cases = {
        {"played to the end, rewind on", true, true, true},
        {"played to the end, rewind off", false, true, false},
        {"paused before the end", true, false, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto settings = sched::Settings::defaults();
        settings.rewind_at_end = c.rewind_at_end;
        rig.send(Command::ApplySettings{settings});
        auto main = rig.open_main("a.mp4");
        rig.send(Command::Play{});
        rig.tick();
        if (c.played_to_end) {
            main->reach_end();
        } else {
            // The control case: the video also stands still, but not at its end, so the rewind
            // setting must not touch it.
            rig.send(Command::Pause{});
        }
        rig.tick();
        rig.tick();
        EXPECT_EQ(main->called("seek 0"), c.rewound) << c.what;
        // Expected in all three cases: rewinding moves the position but does not start the video
        // again.
        EXPECT_FALSE(main->look().playing) << c.what;
    }
}

TEST(Conductor, two_errors_in_one_tick_raise_the_serial_by_two) {
    Rig rig;
    auto main = rig.open_main("a.mp4");
    rig.send(Command::Open{"bad.mp4"});
    // The deck for bad.mp4 has to exist before it can fail, and it is this tick that opens it.
    rig.tick();
    rig.deck("bad.mp4")->fail("cannot open");
    main->change([](DeckState& s) { s.errors = {"playback broke"}; });
    // Both errors fall into this tick. The view keeps one text, that of the playback error, while
    // the serial counts both, so a reader comparing serials notices that one was overwritten.
    View view = rig.tick();
    ASSERT_TRUE(view.error);
    EXPECT_EQ(view.error->serial, 2U);
    EXPECT_EQ(view.error->text, "playback broke");
    EXPECT_EQ(view.main->name, "a.mp4") << "the previous main video goes on";
    view = rig.tick();
    EXPECT_EQ(view.error->serial, 2U) << "an error stays until the next one";
}

TEST(Conductor, ends_after_shutdown_or_when_no_sender_is_left) {
    for (const bool by_shutdown : {true, false}) {
        Rig rig;
        // Queued ahead of the end, so the last tick must still carry it out in both variants.
        rig.send(Command::SetVolume{0.3F});
        if (by_shutdown) {
            rig.send(Command::Shutdown{});
        } else {
            // Assigning an empty sender drops the rig's own, which leaves the engine's queue
            // without any. The volume command already in it must survive that.
            rig.tx = Sender{};
        }
        const View view = rig.tick();
        EXPECT_TRUE(rig.engine->quitting());
        EXPECT_EQ(view.volume, 0.3F) << "the last tick completes and publishes";
    }
}

TEST(Conductor, sleeps_a_fraction_of_the_playing_picture_period) {
    struct Case {
        double rate;
        bool playing;
        std::chrono::nanoseconds nap;
    };
    // The nap is 0.4 of a picture's period, held between 3 and 15 ms. At 30 pictures a second that
    // is 33.3 ms * 0.4 = 13.3 ms; at 24 it would be 16.7 ms and is cut to 15; at 200 it would be 2
    // ms and is raised to 3. A paused video, a negative rate and an infinite one get the full 15
    // ms.
    const std::vector<Case> cases = {
        {30.0, true, 13'333'333ns}, {60.0, true, 6'666'667ns}, {24.0, true, 15ms},     {200.0, true, 3ms},
        {30.0, false, 15ms},        {-5.0, true, 15ms},        {INFINITY, true, 15ms},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto main = rig.open_main("a.mp4");
        main->change([&](DeckState& s) {
            s.rate = c.rate;
            s.playing = c.playing;
        });
        rig.tick();
        // The tolerance of 1000 ns absorbs rounding in the division by the rate.
        EXPECT_NEAR(rig.nap.count(), c.nap.count(), 1000) << c.rate << (c.playing ? " playing" : " paused");
    }
    // With no video open there is no period to follow, so the longest nap applies.
    Rig idle;
    idle.tick();
    EXPECT_EQ(idle.nap, 15ms);
}

// While the computer sleeps the monotonic clock stands still and the wall clock
// does not: an insert whose time passed meanwhile must not play on waking.
TEST(Conductor, inserts_passed_while_the_computer_slept_do_not_play) {
    Rig rig;
    rig.send(Command::ApplySettings{settings_with({insert_at("x.mp4", nine)})});
    rig.now.secs = nine - 3600.0;
    // Gives the engine a reading an hour before the insert, from which the jump below is measured.
    rig.tick();
    rig.now.secs = nine + 1800.0;  // woke half an hour after the insert's time
    // The wall clock leaps 5400 s while the monotonic clock moves 15 ms. This mismatch is what
    // tells a sleep from time that really ran.
    rig.mono += 0.015;
    // Several passes, since an insert might start late and not on the first tick after waking.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(rig.pass(0.5).insert_active);
    // The missed insert was not even opened for preloading.
    EXPECT_EQ(rig.decks->count("x.mp4"), 0U);
}

}  // namespace
}  // namespace velmora::conductor::testing
