// The engine with real GStreamer decks and real clips: a main video plays, an
// insert set a few seconds ahead preloads, fades in, plays to its end, fades out,
// and the main video goes on from where it stood; a file whose opening never
// returns holds up nothing; what happens at the end of a main video and of an
// insert whose stream tells no length. Where an insert's preload matters, the
// engine's wall clock stands until the preload is ready: opening a file takes
// as long as the machine makes it take, and no lead in seconds covers that.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/conductor/conductor.hpp"
#include "app/media/gst/deck.hpp"
#include "support/temp_dir.hpp"

namespace velmora::conductor {
namespace {

namespace sched = velmora_core::schedule;
using namespace std::chrono_literals;

const std::filesystem::path clips = VELMORA_CLIPS_DIR;
constexpr double eight = 8 * 3600;

// What one published View showed, enough to follow a run's stages.
struct Shown {
    bool active = false;
    bool playing = false;  // the insert's playing stage
    float alpha = 0.0F;
    bool insert_picture = false;
    double insert_time = 0.0;
    bool main_playing = false;
    double main_time = 0.0;
};

// The preload of the settings' first insert is paused at its first picture.
bool first_preload_ready(const Conductor& engine) {
    const auto& slots = engine.preloads();
    return !slots.empty() && slots[0] && std::holds_alternative<Preload::Ready>(slots[0]->state);
}

// The preload of the settings' first insert is ready or has failed.
bool first_preload_settled(const Conductor& engine) {
    const auto& slots = engine.preloads();
    return !slots.empty() && slots[0] && !std::holds_alternative<Preload::Opening>(slots[0]->state);
}

// The engine with the real deck factory on the steady clock (the wall clock
// reads 08:00:00 at the start), ticked by the test.
struct RealEngine {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    Channel ends = channel();
    std::shared_ptr<SharedView> view = std::make_shared<SharedView>();
    Conductor engine{Connections{std::move(ends.receiver), std::nullopt, view, [] {},
                                 [this] { return wall(); }, std::make_unique<media::gst::Factory>(),
                                 [this] { return seconds(); }}};

    std::optional<double> wall_stands_at;  // seconds past 08:00:00 while the wall clock stands
    double wall_lag = 0.0;                 // seconds it stood before

    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    sched::Moment wall() const {
        return sched::Moment{738886, eight + wall_stands_at.value_or(seconds() - wall_lag)};
    }
    void stop_wall() { wall_stands_at = seconds() - wall_lag; }
    void run_wall() {
        if (wall_stands_at)
            wall_lag = seconds() - *std::exchange(wall_stands_at, std::nullopt);
    }
    bool preload_settled() const { return first_preload_settled(engine); }
    void send(Command command) { ASSERT_TRUE(ends.sender.send(std::move(command))); }
    // Ticks as the engine thread does until `done` holds for a published View;
    // false when `limit` seconds pass first.
    bool tick_until(const std::function<bool(const View&)>& done, double limit) {
        const double until = seconds() + limit;
        while (seconds() < until) {
            const auto nap = engine.tick();
            if (done(view->copy()))
                return true;
            std::this_thread::sleep_for(nap);
        }
        return false;
    }
    // An insert of `file` due `ahead` seconds from now (whole seconds of the wall clock).
    sched::Settings with_insert(sched::Settings settings, const char* file, double ahead) const {
        const auto time = static_cast<std::uint32_t>(std::ceil(wall().secs + ahead));
        settings.inserts = {sched::Insert{clips / file, time, true, false}};
        return settings;
    }
};

// The engine's clock for a test that samples the fades: it follows the steady
// clock, but moves at most 50 ms from one tick to the next. A test thread held
// off the processor for longer on a loaded machine would otherwise see no tick
// inside a fade's middle; the decks still play in real time.
class SampledClock {
public:
    void advance() {
        const double now = real();
        engine_ += std::min(now - real_, 0.05);
        real_ = now;
    }
    double seconds() const { return engine_; }
    double real() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    double real_ = 0.0;
    double engine_ = 0.0;
};

TEST(ConductorWithRealDecks, an_insert_interrupts_the_main_video_and_gives_it_back) {
    SampledClock clock;
    auto since_start = [&clock] { return clock.seconds(); };
    // The main video is started once the insert's preload is ready (or has
    // failed), and the wall clock stands at 08:00:00 until it plays; from then
    // on it follows the engine's clock.
    double wall_secs = eight;
    bool wall_runs = false;
    auto wall = [&wall_secs] { return sched::Moment{738886, wall_secs}; };
    Channel ends = channel();
    auto view = std::make_shared<SharedView>();
    Conductor engine(Connections{std::move(ends.receiver), std::nullopt, view, [] {}, wall,
                                 std::make_unique<media::gst::Factory>(), since_start});
    ends.sender.send(Command::Open{clips / "count-25.mp4"});
    // Due two seconds after the wall clock runs: well before the main video (4 s long) ends.
    auto settings = sched::Settings::defaults();
    settings.inserts = {sched::Insert{clips / "red.mp4", static_cast<std::uint32_t>(eight) + 2, true, false}};
    ends.sender.send(Command::ApplySettings{settings});

    std::vector<Shown> shown;
    bool preloaded_before_due = false;
    bool play_sent = false;
    while (clock.real() < 60.0) {
        const double before = clock.seconds();
        clock.advance();
        if (wall_runs)
            wall_secs += clock.seconds() - before;
        const auto nap = engine.tick();
        const View v = view->copy();
        ASSERT_FALSE(v.error) << v.error->text;
        if (v.main && !play_sent && first_preload_settled(engine)) {
            ends.sender.send(Command::Play{});
            play_sent = true;
        }
        if (!v.insert_active && first_preload_ready(engine))
            preloaded_before_due = true;
        wall_runs = wall_runs || (v.main && v.main->playing);
        Shown s{v.insert_active,
                v.insert_playing,
                v.alpha,
                v.insert && v.insert->frame.has_value(),
                v.insert ? v.insert->time : 0.0,
                v.main && v.main->playing,
                v.main ? v.main->time : 0.0};
        shown.push_back(s);
        if (shown.size() > 1 && shown[shown.size() - 2].active && !s.active)
            break;
        std::this_thread::sleep_for(nap);
    }
    EXPECT_TRUE(preloaded_before_due);

    auto first = std::find_if(shown.begin(), shown.end(), [](const Shown& s) { return s.active; });
    ASSERT_NE(first, shown.end()) << "the insert never fell due";
    ASSERT_NE(first, shown.begin());
    const Shown before = *(first - 1);
    EXPECT_TRUE(before.main_playing);
    EXPECT_GT(before.main_time, 1.0);
    EXPECT_TRUE(first->insert_picture) << "the preloaded picture is there the tick the run starts";
    EXPECT_FALSE(first->main_playing);

    const auto fading_in =
        std::find_if(first, shown.end(), [](const Shown& s) { return s.alpha > 0.2F && s.alpha < 0.8F; });
    const auto playing = std::find_if(first, shown.end(), [](const Shown& s) { return s.playing; });
    const auto fading_out =
        std::find_if(playing, shown.end(), [](const Shown& s) { return s.active && !s.playing; });
    const auto back = std::find_if(first, shown.end(), [](const Shown& s) { return !s.active; });
    ASSERT_TRUE(fading_in < playing && playing < fading_out && fading_out < back) << "stages out of order";
    EXPECT_TRUE(std::any_of(fading_out, back, [](const Shown& s) {
        return s.alpha > 0.2F && s.alpha < 0.8F;
    })) << "the picture fades out";
    EXPECT_EQ(fading_in->insert_time, 0.0) << "the insert stays at its first picture while fading in";
    EXPECT_GT((fading_out - 1)->insert_time, 1.5) << "the insert played to its end";
    EXPECT_TRUE(std::all_of(first, back, [](const Shown& s) { return s.insert_picture; }));
    EXPECT_TRUE(std::all_of(first, back, [](const Shown& s) { return !s.main_playing; }));
    EXPECT_TRUE(back->main_playing);
    // Where it stood is where its pause fade left it, which on a busy machine
    // (ramp steps late) can be well past where the run's first tick asked for it.
    EXPECT_LT((back - 1)->main_time - first->main_time, 1.0) << "the main video paused at the insert";
    EXPECT_NEAR(back->main_time, (back - 1)->main_time, 0.25) << "the main video goes on where it stood";
}

// A main video played to its end is rewound and stands at its start: it no
// longer counts as playing, so an insert falling due then with the idle rule
// Skip does not play, and the first TogglePause starts it. After the rewind it
// used to count as playing while it stood still.
TEST(ConductorWithRealDecks, a_main_video_rewound_at_its_end_stands_until_started) {
    RealEngine e;
    auto settings = sched::Settings::defaults();
    settings.idle = sched::Idle::Skip;
    ASSERT_TRUE(settings.rewind_at_end);
    e.send(Command::ApplySettings{settings});
    e.send(Command::Open{clips / "count-30.mp4"});
    ASSERT_TRUE(e.tick_until([](const View& v) { return v.main && v.main->frame; }, 15));
    e.send(Command::SeekTo{2.6});
    e.send(Command::Play{});
    bool played = false;
    ASSERT_TRUE(e.tick_until(
        [&](const View& v) {
            played = played || v.main->playing;
            return played && !v.main->playing && v.main->time < 1e-6;
        },
        15))
        << "the main video was not rewound";

    const sched::Settings with_insert = e.with_insert(settings, "red.mp4", 1.0);
    e.send(Command::ApplySettings{with_insert});
    bool stood = true;
    e.tick_until(
        [&](const View& v) {
            stood = stood && !v.insert_active && !v.main->playing && v.main->time < 1e-6;
            return e.wall().secs > with_insert.inserts[0].time + 1.0;
        },
        10);
    EXPECT_TRUE(stood) << "the rewound video played, or the insert played over a paused video";

    e.send(Command::TogglePause{});
    EXPECT_TRUE(e.tick_until([](const View& v) { return v.main->playing && v.main->time > 0.2; }, 10));
}

// An insert whose stream tells no length when it opens (a bare H.264 stream)
// still ends: it fades out after its last picture and the run is over. It used
// to play on for ever at full opacity, holding the main video paused.
TEST(ConductorWithRealDecks, an_insert_without_a_length_ends) {
    RealEngine e;
    e.stop_wall();
    e.send(Command::ApplySettings{e.with_insert(sched::Settings::defaults(), "raw.h264", 2.0)});
    ASSERT_TRUE(e.tick_until([&e](const View&) { return e.preload_settled(); }, 60)) << "the preload hangs";
    e.run_wall();
    bool played = false;
    EXPECT_TRUE(e.tick_until(
        [&](const View& v) {
            played = played || v.insert_playing;
            return played && !v.insert_active;
        },
        20));
    EXPECT_TRUE(played);
    const auto error = e.view->copy().error;
    EXPECT_FALSE(error) << error->text;
}

// A FIFO nobody writes to stands in for a file on a share that stopped
// answering: while its opening hangs, the engine goes on carrying out
// commands and opens and shows another video; the hung one fails with its
// error once it has stalled. The engine runs on a thread of its own so that a
// tick that waits for the FIFO fails the test instead of stalling the run.
TEST(ConductorWithRealDecks, an_opening_that_hangs_holds_up_nothing) {
    velmora::testing::TempDir dir;
    const std::filesystem::path fifo = dir.path() / "pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Seen {
        bool first_shown = false;          // count-25.mp4, opened before the FIFO
        bool shown_while_hanging = false;  // count-30.mp4 was the main video, at volume 0.5, before the error
        std::optional<std::string> error;
        std::string main_at_end;
        std::chrono::steady_clock::duration longest_tick{};
    };
    auto report = std::make_shared<std::promise<Seen>>();
    std::future<Seen> result = report->get_future();
    std::thread([fifo, report] {
        RealEngine e;
        Seen seen;
        auto tick = [&] {
            const auto tick_start = std::chrono::steady_clock::now();
            const auto nap = e.engine.tick();
            seen.longest_tick = std::max(seen.longest_tick, std::chrono::steady_clock::now() - tick_start);
            std::this_thread::sleep_for(nap);
            return e.view->copy();
        };
        // GStreamer's first start is out of the way before the FIFO's stall
        // limit starts to run.
        e.send(Command::Open{clips / "count-25.mp4"});
        while (e.seconds() < 60.0 && !seen.first_shown && !seen.error) {
            const View v = tick();
            seen.first_shown = v.main && v.main->frame;
            if (v.error)
                seen.error = v.error->text;
        }
        e.send(Command::Open{fifo});
        e.send(Command::Open{clips / "count-30.mp4"});
        e.send(Command::SetVolume{0.5F});
        const double until = e.seconds() + 20.0;
        while (seen.first_shown && e.seconds() < until && !seen.error) {
            const View v = tick();
            if (v.error)
                seen.error = v.error->text;
            if (!v.error && v.main && v.main->name == "count-30.mp4" && v.main->frame && v.volume == 0.5F) {
                seen.shown_while_hanging = true;
            }
            seen.main_at_end = v.main ? v.main->name : "";
        }
        report->set_value(seen);
    }).detach();
    ASSERT_EQ(result.wait_for(120s), std::future_status::ready) << "the engine waited for the FIFO";
    const Seen seen = result.get();
    ASSERT_TRUE(seen.first_shown) << seen.error.value_or("");
    EXPECT_TRUE(seen.shown_while_hanging);
    EXPECT_EQ(seen.error, "Не вдалося прочитати файл pipe.mp4: невідома помилка");
    EXPECT_EQ(seen.main_at_end, "count-30.mp4");
    // Generous: a tick that waited on the FIFO would never end at all.
    EXPECT_LT(seen.longest_tick, 1s);
}

}  // namespace
}  // namespace velmora::conductor
