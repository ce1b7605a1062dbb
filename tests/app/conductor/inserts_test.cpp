// Scheduled inserts: preloads, the idle rule, a run's stages and opacity, the
// commands a run accepts, and the ways a run can go wrong.
#include <gtest/gtest.h>

#include <set>

#include "app/builtin/builtin.hpp"
#include "fake_deck.hpp"

namespace velmora::conductor::testing {
namespace {

using namespace std::chrono_literals;

enum class Slot { None, Opening, Ready, Failed };

Slot slot_of(const Conductor& engine, std::size_t index) {
    const auto& slots = engine.preloads();
    if (index >= slots.size() || !slots[index])
        return Slot::None;
    const auto& state = slots[index]->state;
    if (std::holds_alternative<Preload::Opening>(state))
        return Slot::Opening;
    return std::holds_alternative<Preload::Ready>(state) ? Slot::Ready : Slot::Failed;
}

// A rig with one insert "x.mp4" at 09:00:00, preloaded and ready a minute
// before, and optionally a main video; the clock stands just before 09:00.
struct InsertRig : Rig {
    std::shared_ptr<Script> main;
    std::shared_ptr<Script> insert;

    explicit InsertRig(bool with_main, bool main_playing, sched::Idle idle = sched::Idle::Show) {
        auto settings = settings_with({insert_at("x.mp4", nine)});
        settings.idle = idle;
        send(Command::ApplySettings{settings});
        if (with_main) {
            main = open_main("a.mp4");
            if (main_playing)
                send(Command::Play{});
        }
        ticks_to(nine - 60.0);
        insert = deck("x.mp4");
        insert->ready();
        ticks_to(nine - 0.5);
    }
    // The tick at 09:00:00, in which the insert falls due.
    View due() { return pass(0.5); }
};

TEST(Preloads, open_a_minute_ahead_and_are_released_past_two_minutes) {
    struct Case {
        const char* what;
        double first;  // seconds ahead at the first look
        bool make_ready;
        std::optional<double> second;  // seconds ahead after the clock was set back
        Slot slot;
        bool destroyed;
    };
    const std::vector<Case> cases = {
        {"60 s ahead opens", 60.0, false, {}, Slot::Opening, false},
        {"61 s ahead does not", 61.0, false, {}, Slot::None, false},
        {"a ready slot 90 s ahead stays", 60.0, true, 90.0, Slot::Ready, false},
        {"a ready slot 121 s ahead goes", 60.0, true, 121.0, Slot::None, true},
        {"an opening slot 121 s ahead stays", 60.0, false, 121.0, Slot::Opening, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.send(Command::ApplySettings{
            settings_with({insert_at("off.mp4", nine, false), insert_at("x.mp4", nine)})});
        rig.now.secs = nine - c.first;
        rig.tick();
        if (c.make_ready) {
            rig.deck("x.mp4")->ready();
            rig.tick();
        }
        if (c.second) {
            rig.now.secs = nine - *c.second;
            rig.tick();
        }
        EXPECT_EQ(slot_of(*rig.engine, 1), c.slot) << c.what;
        EXPECT_EQ(rig.decks->count("off.mp4"), 0U) << "a disabled insert is never opened";
        if (auto deck = rig.decks->latest("x.mp4")) {
            EXPECT_EQ(deck->look().destroyed, c.destroyed) << c.what;
        }
    }
}

TEST(Preloads, survive_equal_settings_and_go_with_changed_ones) {
    for (const bool changed : {false, true}) {
        Rig rig;
        auto settings = settings_with({insert_at("x.mp4", nine)});
        rig.send(Command::ApplySettings{settings});
        rig.now.secs = nine - 30.0;
        rig.tick();
        auto first = rig.deck("x.mp4");
        first->ready();
        rig.tick();
        settings.insert_muted = changed;
        rig.send(Command::ApplySettings{settings});
        rig.tick();
        EXPECT_EQ(first->look().destroyed, changed);
        EXPECT_EQ(rig.decks->count("x.mp4"), changed ? 2U : 1U) << "the window opens the slot again";
    }
}

// Every insert within the minute used to get a deck of its own: a thousand of
// them took gigabytes and thousands of threads, and none played. Only the next
// two moments are preloaded, and the first insert still starts on time.
TEST(Preloads, a_thousand_inserts_due_together_cost_what_three_do) {
    const struct {
        const char* what;
        int count;
        std::uint32_t spread;       // inserts k falls due at 09:00:00 + k % spread seconds
        std::size_t opened_before;  // decks opened before 09:00:00
    } cases[] = {
        {"three at one moment", 3, 1, 1},
        {"a thousand at one moment", 1000, 1, 1},
        {"three a second apart", 3, 60, 2},
        {"a thousand over one minute", 1000, 60, 2},
    };
    for (const auto& c : cases) {
        Rig rig;
        std::vector<sched::Insert> inserts;
        for (int k = 0; k < c.count; ++k) {
            // Appended, not "i" + …: GCC 12 at -O3 warns falsely about the insert at the front.
            std::string name(1, 'i');
            name += std::to_string(k) + ".mp4";
            inserts.push_back(insert_at(name, nine + static_cast<std::uint32_t>(k) % c.spread));
        }
        rig.send(Command::ApplySettings{settings_with(std::move(inserts))});
        std::size_t most_alive = 0;
        auto tick_and_count = [&](double seconds) {
            View view = rig.pass(seconds);
            std::size_t alive = 0;
            for (const auto& deck : rig.decks->all()) {
                if (deck->look().destroyed)
                    continue;
                deck->ready();  // every file opens at once
                ++alive;
            }
            most_alive = std::max(most_alive, alive);
            return view;
        };
        while (rig.now.secs < nine - 0.5)
            tick_and_count(0.5);
        EXPECT_EQ(rig.decks->all().size(), c.opened_before) << c.what;

        const View due = tick_and_count(0.5);
        EXPECT_TRUE(due.insert_active) << c.what;
        ASSERT_TRUE(due.insert) << c.what << ": the first insert's deck was ready at its time";
        EXPECT_EQ(due.insert->name, "i0.mp4") << c.what;
        for (int i = 0; i < 20; ++i)
            tick_and_count(0.5);
        EXPECT_LE(most_alive, 3U) << c.what;
    }
}

// A second player on the same data folder plays, but the first one fires the
// inserts: this engine neither preloads nor starts any while another player
// holds the schedule. Once told at a tick that it runs the schedule (the other
// let go), it fires what falls due from its previous tick on, also an insert
// due between that tick and this one, but never one that fell due earlier,
// which the other player fired.
TEST(Runs, an_engine_that_takes_the_schedule_over_fires_what_falls_due_from_its_previous_tick_on) {
    struct Case {
        const char* what;
        double let_go;  // when the other player lets go, seconds after the insert's time
        bool fires;
    };
    const Case cases[] = {
        {"0.3 s before the insert", -0.3, true},
        {"0.05 s before the insert", -0.05, true},
        {"between the tick before the insert and the one after it", -0.003, true},
        {"2 s after the insert fell due", 2.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(std::filesystem::path("/opt/fragment.mp4"), false);
        rig.send(
            Command::ApplySettings{settings_with({insert_at("x.mp4", nine), insert_at("y.mp4", nine + 60)})});
        auto main = rig.open_main("a.mp4");
        rig.send(Command::Play{});
        rig.now.secs = nine - 1.01;  // ticks every 15 ms fall 5 ms before the insert and 10 ms after
        bool active = false;
        bool preloaded = false;
        while (rig.now.secs < nine + std::max(c.let_go, 0.0) + 0.1) {
            // The other player lets go of the lock between two ticks.
            rig.runs_schedule = rig.now.secs + 0.015 >= nine + c.let_go;
            preloaded = preloaded || (!rig.runs_schedule && rig.decks->count("x.mp4") > 0);
            active = rig.pass(0.015).insert_active || active;
        }
        EXPECT_FALSE(preloaded) << "nothing preloaded without the schedule";
        EXPECT_EQ(active, c.fires);
        EXPECT_EQ(main->called("pause"), c.fires) << "the main video plays on unless this engine fires";
        if (c.fires)
            continue;
        rig.deck("y.mp4")->ready();
        const View view = rig.ticks_to(nine + 60.0);
        EXPECT_TRUE(view.insert_active);
        ASSERT_TRUE(view.insert);
        EXPECT_EQ(view.insert->name, "y.mp4");
    }
}

// The whole road: fade-in while the deck is paused, play, fade-out, and the
// main video back in the very tick the fade-out ends.
TEST(Runs, fade_in_play_fade_out_and_resume_the_main_video) {
    InsertRig rig(true, true);
    rig.insert->change([](DeckState& s) { s.rate = 50.0; });

    View view = rig.due();
    EXPECT_TRUE(view.insert_active);
    ASSERT_TRUE(view.insert) << "a ready preload starts fading in the tick it falls due";
    EXPECT_EQ(view.alpha, 0.0F);
    EXPECT_TRUE(rig.main->called("pause"));
    EXPECT_TRUE(rig.insert->calls().empty()) << "the insert stays paused while it fades in";

    EXPECT_EQ(rig.pass(0.25).alpha, 0.15625F);
    EXPECT_EQ(rig.pass(0.25).alpha, 0.5F);
    view = rig.pass(0.5);
    EXPECT_EQ(view.alpha, 1.0F);
    EXPECT_TRUE(view.insert_playing);
    EXPECT_EQ(rig.insert->calls(), std::vector<std::string>{"play"});
    EXPECT_NEAR(rig.nap.count(), std::chrono::nanoseconds(8ms).count(), 1000)
        << "the playing insert sets the pace";

    rig.insert->reach_end();
    view = rig.pass(0.25);
    EXPECT_FALSE(view.insert_playing);
    EXPECT_EQ(view.alpha, 1.0F);
    EXPECT_EQ(rig.pass(0.5).alpha, 0.5F);
    EXPECT_EQ(rig.main->calls().back(), "pause") << "the main video waits for the fade-out";

    const int wakes = rig.wakes;
    view = rig.pass(0.5);
    EXPECT_FALSE(view.insert_active);
    EXPECT_FALSE(view.insert);
    EXPECT_EQ(view.alpha, 0.0F);
    EXPECT_EQ(rig.main->calls().back(), "play") << "the main video resumes in the same tick";
    EXPECT_EQ(rig.insert->calls().back(), "stop_now");
    EXPECT_TRUE(rig.insert->look().destroyed);
    EXPECT_GT(rig.wakes, wakes);
}

TEST(Runs, the_idle_rule_decides_for_a_paused_or_absent_main_video) {
    struct Case {
        const char* what;
        sched::Idle idle;
        bool with_main;
        bool main_playing;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"skip, nothing open", sched::Idle::Skip, false, false, false},
        {"skip, main paused", sched::Idle::Skip, true, false, false},
        {"skip, main playing", sched::Idle::Skip, true, true, true},
        {"show, nothing open", sched::Idle::Show, false, false, true},
        {"show, main paused", sched::Idle::Show, true, false, true},
    };
    for (const Case& c : cases) {
        InsertRig rig(c.with_main, c.main_playing, c.idle);
        rig.insert->change([](DeckState& s) { s.duration = 0.5; });
        bool ever_active = false;
        while (rig.now.secs < nine + 10.0) {
            const View view = rig.pass(0.25);
            ever_active = ever_active || view.insert_active;
            if (view.insert_playing)
                rig.insert->reach_end();
        }
        EXPECT_EQ(ever_active, c.runs) << c.what;
        EXPECT_EQ(rig.insert->called("play"), c.runs) << c.what << ": an insert skipped is not played later";
        if (rig.main) {
            EXPECT_EQ(rig.main->look().playing, c.main_playing)
                << c.what << ": the main video ends as it was";
        }
    }
}

TEST(Runs, wait_for_a_deck_still_opening_without_a_picture) {
    Rig rig;
    rig.send(Command::ApplySettings{settings_with({insert_at("x.mp4", nine)})});
    rig.ticks_to(nine);
    View view = rig.view->copy();
    EXPECT_TRUE(view.insert_active);
    EXPECT_EQ(view.alpha, 0.0F);
    EXPECT_FALSE(view.insert);
    view = rig.pass(0.5);
    EXPECT_FALSE(view.insert);
    rig.deck("x.mp4")->ready();
    view = rig.pass(0.25);
    ASSERT_TRUE(view.insert);
    EXPECT_EQ(view.alpha, 0.0F);
    EXPECT_EQ(rig.pass(0.5).alpha, 0.5F);
}

// Which deck the commands reach in each stage of a run: never the main deck,
// the insert only while it plays and was not skipped.
TEST(Runs, take_commands_by_stage) {
    enum class At { Waiting, FadeIn, Playing, Leaving };
    struct Case {
        const char* what;
        At at;
        bool insert_takes_playback;
    };
    const std::vector<Case> cases = {
        {"waiting", At::Waiting, false},
        {"fading in", At::FadeIn, false},
        {"playing", At::Playing, true},
        {"skipped", At::Leaving, false},
    };
    for (const Case& c : cases) {
        InsertRig rig(true, false);
        if (c.at == At::Waiting) {
            rig.send(Command::ApplySettings{
                settings_with({insert_at("y.mp4", nine)})});  // re-opened, still opening
            rig.tick();
        }
        rig.due();
        if (c.at == At::Playing || c.at == At::Leaving)
            rig.pass(1.0);
        if (c.at == At::Leaving) {
            rig.send(Command::SkipInsert{});
            rig.pass(0.25);
        }
        const auto main_calls = rig.main->calls();
        const std::string insert_path = c.at == At::Waiting ? "y.mp4" : "x.mp4";
        const auto insert_calls = rig.deck(insert_path)->calls();
        rig.send(Command::Pause{});
        rig.send(Command::SeekTo{3.0});
        rig.send(Command::Open{"z.mp4"});
        rig.send(Command::Close{});
        rig.send(Command::SetVolume{0.5F});
        const View view = rig.tick();

        auto added = rig.deck(insert_path)->calls();
        added.erase(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(insert_calls.size()));
        const std::vector<std::string> playback = {"pause", "seek 3"};
        EXPECT_EQ(added, c.insert_takes_playback ? playback : std::vector<std::string>{}) << c.what;
        EXPECT_EQ(rig.main->calls(), main_calls) << c.what;
        EXPECT_EQ(rig.decks->count("z.mp4"), 0U) << c.what << ": Open is dropped";
        EXPECT_TRUE(view.main) << c.what << ": Close is dropped";
        EXPECT_EQ(rig.main->look().volume, 0.5F) << c.what;
        if (c.at != At::Waiting) {
            EXPECT_EQ(rig.insert->look().volume, 0.5F) << c.what;
        }
    }
}

// A skip before the insert plays must not start it; its first picture still
// fades in fully, then fades out, and the main video resumes.
TEST(Runs, skip_ends_the_run_without_playing_an_unstarted_insert) {
    enum class At { Waiting, FadeIn, Playing };
    struct Case {
        const char* what;
        At at;
        std::vector<std::string> insert_calls;
    };
    const std::vector<Case> cases = {
        {"skipped while waiting", At::Waiting, {"stop_now"}},
        {"skipped while fading in", At::FadeIn, {"pause", "stop_now"}},
        {"skipped while playing", At::Playing, {"play", "pause", "stop_now"}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.send(Command::ApplySettings{settings_with({insert_at("x.mp4", nine)})});
        auto main = rig.open_main("a.mp4");
        rig.send(Command::Play{});
        rig.ticks_to(nine);  // due while the insert's deck is still opening
        auto insert = rig.deck("x.mp4");
        if (c.at == At::Waiting)
            rig.send(Command::SkipInsert{});
        insert->ready();
        EXPECT_EQ(rig.pass(0.25).alpha, 0.0F) << c.what;
        if (c.at == At::FadeIn)
            rig.send(Command::SkipInsert{});
        EXPECT_EQ(rig.pass(0.5).alpha, 0.5F) << c.what << ": the fade-in is not cut short";
        View view = rig.pass(0.5);
        EXPECT_EQ(view.alpha, 1.0F) << c.what;
        if (c.at == At::Playing)
            rig.send(Command::SkipInsert{});
        view = rig.pass(0.25);  // the playing stage is left at once
        EXPECT_EQ(view.alpha, 1.0F) << c.what;
        EXPECT_FALSE(view.insert_playing) << c.what;
        EXPECT_EQ(rig.pass(0.5).alpha, 0.5F) << c.what;
        view = rig.pass(0.5);
        EXPECT_FALSE(view.insert_active) << c.what;
        EXPECT_EQ(insert->calls(), c.insert_calls) << c.what;
        EXPECT_TRUE(main->look().playing) << c.what;
    }
}

TEST(Runs, a_second_insert_due_during_a_run_never_plays_that_day) {
    Rig rig;
    rig.send(Command::ApplySettings{settings_with({insert_at("x.mp4", nine), insert_at("y.mp4", nine + 3)})});
    rig.ticks_to(nine - 30.0);
    rig.deck("x.mp4")->ready();
    rig.deck("y.mp4")->ready();
    rig.ticks_to(nine);
    EXPECT_TRUE(rig.view->copy().insert_active);
    rig.ticks_to(nine + 5.0);  // y falls due while x plays
    rig.deck("x.mp4")->reach_end();
    bool y_ran = false;
    while (rig.now.secs < nine + 20.0) {
        const View view = rig.pass(0.25);
        y_ran = y_ran || (view.insert && view.insert->name == "y.mp4");
    }
    EXPECT_FALSE(rig.view->copy().insert_active);
    EXPECT_FALSE(y_ran);
    EXPECT_FALSE(rig.deck("y.mp4")->called("play"));
}

TEST(Runs, a_missing_builtin_fragment_shows_its_error_and_resumes_main) {
    Rig rig(std::nullopt);
    sched::Insert builtin = insert_at("", nine);
    builtin.builtin = true;
    rig.send(Command::ApplySettings{settings_with({builtin})});
    auto main = rig.open_main("a.mp4");
    rig.send(Command::Play{});
    View view = rig.ticks_to(nine - 0.5);
    EXPECT_EQ(slot_of(*rig.engine, 0), Slot::Failed);
    EXPECT_FALSE(view.error) << "the failure shows at the insert's time";

    view = rig.pass(0.5);
    ASSERT_TRUE(view.error);
    EXPECT_EQ(view.error->serial, 1U);
    const std::string begins = "Вбудований фрагмент не знайдено: ";
    const std::string ends = builtin::expected_location(builtin::executable()).string() + ".";
    EXPECT_EQ(view.error->text.substr(0, begins.size()), begins);
    EXPECT_EQ(view.error->text.substr(view.error->text.size() - ends.size()), ends);
    EXPECT_FALSE(view.insert_active) << "the run ends in the tick it fell due";
    EXPECT_TRUE(main->look().playing);
}

// Inserts at 08:00, 09:00 and 10:00 are edited while the 09:00 one waits for
// its deck (it fell due still opening) or before it falls due (its preload is
// ready). A waiting run was known by its index alone: with the 08:00 row
// deleted it opened index 1 again and played ten.mp4 as the 09:00 insert. It
// plays nine.mp4 or nothing; a preload never stands for another insert.
TEST(Runs, an_edit_plays_the_insert_that_fell_due_or_none) {
    const sched::Insert eight = insert_at("eight.mp4", nine - 3600);
    const sched::Insert nine_o = insert_at("nine.mp4", nine);
    const sched::Insert ten = insert_at("ten.mp4", nine + 3600);
    auto with = [](sched::Insert insert, auto change) {
        change(insert);
        return insert;
    };
    struct Case {
        const char* what;
        sched::Settings edited;
        std::optional<std::string> plays_waiting;    // what plays when edited while it waits
        std::optional<std::string> plays_preloaded;  // what plays at 09:00 when edited at 08:59:30
    };
    sched::Settings quiet = settings_with({eight, nine_o, ten});
    quiet.insert_muted = true;
    const std::vector<Case> cases = {
        {"an earlier row deleted", settings_with({nine_o, ten}), "nine.mp4", "nine.mp4"},
        {"a row added before it", settings_with({insert_at("seven.mp4", nine - 7200), eight, nine_o, ten}),
         "nine.mp4", "nine.mp4"},
        {"another setting changed", quiet, "nine.mp4", "nine.mp4"},
        {"its row deleted", settings_with({eight, ten}), std::nullopt, std::nullopt},
        // The file that fell due is not the one the user chose now; before its
        // time the new file is simply what plays.
        {"its file changed", settings_with({eight, insert_at("other.mp4", nine), ten}), std::nullopt,
         "other.mp4"},
        {"its time changed", settings_with({eight, with(nine_o, [](auto& i) { i.time += 1800; }), ten}),
         std::nullopt, std::nullopt},
        {"it was switched off", settings_with({eight, with(nine_o, [](auto& i) { i.enabled = false; }), ten}),
         std::nullopt, std::nullopt},
        {"every row deleted", settings_with({}), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        for (const bool waiting : {true, false}) {
            const std::string what = std::string(c.what) + (waiting ? ", waiting" : ", preloaded");
            Rig rig;
            rig.send(Command::ApplySettings{settings_with({eight, nine_o, ten})});
            auto main = rig.open_main("a.mp4");
            rig.send(Command::Play{});
            if (waiting) {
                rig.ticks_to(nine);
                ASSERT_TRUE(rig.view->copy().insert_active) << what;
            } else {
                rig.ticks_to(nine - 30.0);
                rig.deck("nine.mp4")->ready();
                rig.tick();
            }
            rig.send(Command::ApplySettings{c.edited});
            const bool ended_at_once = !rig.tick().insert_active;
            std::set<std::string> shown;
            while (rig.now.secs < nine + 3.0) {
                for (const auto& deck : rig.decks->all()) {
                    if (!deck->look().destroyed)
                        deck->ready();  // every file opens now
                }
                if (const View view = rig.pass(0.25); view.insert)
                    shown.insert(view.insert->name);
            }
            const auto& plays = waiting ? c.plays_waiting : c.plays_preloaded;
            EXPECT_EQ(shown, plays ? std::set<std::string>{*plays} : std::set<std::string>{}) << what;
            if (waiting && !plays) {
                EXPECT_TRUE(ended_at_once) << what << ": the run ends with the edit";
                EXPECT_TRUE(main->look().playing) << what << ": the main video goes on";
            }
        }
    }
}

TEST(Runs, end_with_an_error_when_the_deck_never_opens) {
    InsertRig rig(true, true);
    rig.send(Command::ApplySettings{settings_with({insert_at("stuck.mp4", nine)})});
    rig.tick();
    View view = rig.due();
    EXPECT_TRUE(view.insert_active);
    rig.ticks_to(nine + insert_wait_limit - 0.5);
    EXPECT_TRUE(rig.view->copy().insert_active);
    view = rig.ticks_to(nine + insert_wait_limit);
    EXPECT_FALSE(view.insert_active);
    ASSERT_TRUE(view.error);
    EXPECT_EQ(view.error->text, "Не вдалося відкрити вставку stuck.mp4 за 10 с.");
    EXPECT_TRUE(rig.deck("stuck.mp4")->look().destroyed);
    EXPECT_TRUE(rig.main->look().playing);
}

}  // namespace
}  // namespace velmora::conductor::testing
