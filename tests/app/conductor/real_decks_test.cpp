// The engine with real GStreamer decks and real clips: a main video plays, an
// insert set about three seconds ahead preloads, fades in, plays to its end, fades out,
// and the main video goes on from where it stood.
#include <algorithm>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "app/conductor/conductor.hpp"
#include "app/media/gst/deck.hpp"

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

TEST(ConductorWithRealDecks, an_insert_interrupts_the_main_video_and_gives_it_back) {
    const auto start = std::chrono::steady_clock::now();
    auto since_start = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    auto wall = [&] { return sched::Moment{738886, eight + since_start()}; };
    Channel ends = channel();
    auto view = std::make_shared<SharedView>();
    Conductor engine(Connections{std::move(ends.receiver), std::nullopt, view, [] {}, wall,
                                 std::make_unique<media::gst::Factory>(), since_start});
    ends.sender.send(Command::Open{clips / "count-25.mp4"});

    std::vector<Shown> shown;
    bool preloaded_before_due = false;
    bool play_sent = false;
    bool scheduled = false;
    while (since_start() < 30.0) {
        const auto nap = engine.tick();
        const View v = view->copy();
        ASSERT_FALSE(v.error) << v.error->text;
        if (v.main && !play_sent) {
            ends.sender.send(Command::Play{});
            play_sent = true;
        }
        // The insert is set two to three seconds ahead once the main video
        // (4 s long) plays, so that it falls due well before the main one ends.
        if (v.main && v.main->playing && !scheduled) {
            auto settings = sched::Settings::defaults();
            const auto time = static_cast<std::uint32_t>(std::ceil(wall().secs)) + 2;
            settings.inserts = {sched::Insert{clips / "red.mp4", time, true, false}};
            ends.sender.send(Command::ApplySettings{settings});
            scheduled = true;
        }
        if (!v.insert_active && !engine.preloads().empty() && engine.preloads()[0] &&
            std::holds_alternative<Preload::Ready>(engine.preloads()[0]->state)) {
            preloaded_before_due = true;
        }
        Shown s{v.insert_active, v.insert_playing, v.alpha, v.insert && v.insert->frame.has_value(),
                v.insert ? v.insert->time : 0.0, v.main && v.main->playing, v.main ? v.main->time : 0.0};
        shown.push_back(s);
        if (shown.size() > 1 && shown[shown.size() - 2].active && !s.active) break;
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

    const auto fading_in = std::find_if(first, shown.end(), [](const Shown& s) { return s.alpha > 0.2F && s.alpha < 0.8F; });
    const auto playing = std::find_if(first, shown.end(), [](const Shown& s) { return s.playing; });
    const auto fading_out = std::find_if(playing, shown.end(), [](const Shown& s) { return s.active && !s.playing; });
    const auto back = std::find_if(first, shown.end(), [](const Shown& s) { return !s.active; });
    ASSERT_TRUE(fading_in < playing && playing < fading_out && fading_out < back) << "stages out of order";
    EXPECT_TRUE(std::any_of(fading_out, back, [](const Shown& s) { return s.alpha > 0.2F && s.alpha < 0.8F; }))
        << "the picture fades out";
    EXPECT_EQ(fading_in->insert_time, 0.0) << "the insert stays at its first picture while fading in";
    EXPECT_GT((fading_out - 1)->insert_time, 1.5) << "the insert played to its end";
    EXPECT_TRUE(std::all_of(first, back, [](const Shown& s) { return s.insert_picture; }));
    EXPECT_TRUE(std::all_of(first, back, [](const Shown& s) { return !s.main_playing; }));
    EXPECT_TRUE(back->main_playing);
    EXPECT_NEAR(back->main_time, before.main_time, 0.25) << "the main video goes on where it stood";
}

}  // namespace
}  // namespace velmora::conductor
