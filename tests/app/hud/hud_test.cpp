// The playback bar driven frame by frame in a headless ImGui context: where it
// stands, when it shows and fades, and which commands its clicks and drags send,
// read from the engine channel's receiving end.
#include "app/hud/hud.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/conductor/print_command.hpp"
#include "app/design/headless.hpp"

namespace velmora::hud {
namespace {

using namespace std::chrono_literals;
using conductor::Command;
using design::testing::drew_colour;
using design::testing::Mouse;
using design::testing::vertices_in;

const ImU32 kPanel = design::straight({46, 51, 74, 226});

class HudTest : public design::testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        ImGui::GetIO().DisplaySize = ImVec2(800, 600);
        view.main = deck(false);
    }

    static conductor::DeckView deck(bool playing, double time = 0, double duration = 100) {
        conductor::DeckView d;
        d.name = "a.mp4";
        d.playing = playing;
        d.time = time;
        d.duration = duration;
        return d;
    }

    // One frame 20 ms after the previous one.
    HudOutput step(Mouse mouse = {}) {
        HudOutput out;
        repaint.begin_frame();
        frame(
            [&] {
                const ImVec2 size = ImGui::GetIO().DisplaySize;
                out = hud.show(ImRect(ImVec2(0, 0), size), view, channel.sender, now, repaint);
            },
            mouse);
        now += 20ms;
        return out;
    }

    // Every command sent since the last call.
    std::vector<Command> sent() {
        std::vector<Command> taken;
        while (auto command = channel.receiver.try_receive())
            taken.push_back(std::move(*command));
        return taken;
    }

    // The horizontal extent of the panel's fill in the last frame.
    static std::pair<float, float> panel_extent() {
        float left = INFINITY, right = -INFINITY;
        for (const ImDrawVert& v : vertices_in(ImVec2(-5000, -5000), ImVec2(5000, 5000))) {
            if (v.col == kPanel) {
                left = std::min(left, v.pos.x);
                right = std::max(right, v.pos.x);
            }
        }
        return {left, right};
    }

    Instant now = Instant(10h);
    Hud hud{now, 0, std::nullopt};
    conductor::View view;
    conductor::Channel channel = conductor::channel();
    host::Repaint repaint;
};

// Guards the width clamp and the rule that nothing exists without a deck to
// show: no drawing, no widgets to swallow clicks, no frames asked for.
TEST_F(HudTest, stands_centred_340_to_456_wide_and_only_over_a_deck_it_shows) {
    const struct {
        const char* what;
        float width;
        bool main, insert_active, insert;
        float bar;  // 0: nothing drawn
    } cases[] = {
        {"narrow area", 300, true, false, false, 340},
        {"wide area", 1000, true, false, false, 456},
        {"in between", 420, true, false, false, 388},
        {"nothing open", 800, false, false, false, 0},
        {"insert waiting for its deck", 800, true, true, false, 0},
        {"insert with its deck", 800, false, true, true, 456},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImGui::GetIO().DisplaySize = ImVec2(c.width, 600);
        view = {};
        if (c.main)
            view.main = deck(true);
        if (c.insert)
            view.insert = deck(true);
        view.insert_active = c.insert_active;
        const HudOutput out = step();
        if (c.bar == 0) {
            EXPECT_EQ(out.opacity, 0);
            EXPECT_FALSE(out.hide_cursor);
            EXPECT_FALSE(out.open_settings);
            EXPECT_FALSE(repaint.due().has_value());
            EXPECT_EQ(GImGui->LastItemData.ID, 0u);
            EXPECT_EQ(panel_extent().first, INFINITY);
            continue;
        }
        EXPECT_GT(out.opacity, 0);
        const auto [left, right] = panel_extent();
        // The fill's anti-aliased edge lies half a point inside the bar.
        EXPECT_NEAR(left, c.width / 2 - c.bar / 2, 0.6f);
        EXPECT_NEAR(right, c.width / 2 + c.bar / 2, 0.6f);
        EXPECT_TRUE(drew_colour(kPanel, ImVec2(0, 473), ImVec2(c.width, 572)));
    }
}

// Guards the 2 s quiet rule, the linear 0.2 s fade, the repaint a playing video
// needs for its clock, and hiding the pointer only over a playing video.
TEST_F(HudTest, fades_after_2_s_without_activity_and_hides_the_pointer_only_while_playing) {
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "paused");
        view.main = deck(playing);
        hud.last_activity = now;
        for (int k = 0; k < 100; ++k) {  // 2 s, pointer still and away from the bar
            const HudOutput out = step();
            ASSERT_EQ(out.opacity, 1) << k;
            EXPECT_FALSE(out.hide_cursor);
        }
        for (int k = 1; k <= 10; ++k) {
            const HudOutput out = step();
            EXPECT_NEAR(out.opacity, 1 - 0.1f * k, 1e-4) << k;
            EXPECT_EQ(out.hide_cursor, playing && out.opacity < 0.05f) << k;
            if (out.opacity > 0) {
                EXPECT_LE(*repaint.due(), host::Repaint::Clock::now() + 16ms);
            }
        }
        HudOutput out = step();
        EXPECT_EQ(out.opacity, 0);
        EXPECT_EQ(out.hide_cursor, playing);
        EXPECT_EQ(repaint.due().has_value(), playing);
        if (playing) {
            EXPECT_LE(*repaint.due(), host::Repaint::Clock::now() + 250ms);
        }
        EXPECT_EQ(panel_extent().first, INFINITY);

        step({ImVec2(100, 100)});  // the pointer moves: back over 0.2 s
        out = step({ImVec2(101, 100)});
        EXPECT_NEAR(out.opacity, 0.2f, 1e-4);
        EXPECT_FALSE(out.hide_cursor);
        for (int k = 0; k < 10; ++k)
            out = step({ImVec2(101, 100)});
        EXPECT_EQ(out.opacity, 1);

        // The pointer resting in the hover zone (12 points around the bar) keeps it.
        for (int k = 0; k < 120; ++k)
            out = step({ImVec2(400 - 228 - 12, 473 - 12)});
        EXPECT_EQ(out.opacity, 1);
        EXPECT_FALSE(out.hide_cursor);
        step({ImVec2(-1000, -1000)});
    }
}

// In an 800-point area the bar spans x 172..628 with its top at 473: the volume
// track runs from 212 to 292 at y 503, the scrub track from 238 to 562 at y 546.
constexpr float kVolumeLeft = 212, kVolumeWidth = 80, kVolumeY = 503;
constexpr float kScrubLeft = 238, kScrubWidth = 324, kScrubY = 546;

ImVec2 on_scrub(float f) {
    return {kScrubLeft + kScrubWidth * f, kScrubY};
}

// Guards the scrub's state machine: a click pauses, seeks and resumes within one
// frame; a drag pauses at its start, follows the pointer and resumes at its end;
// a paused video is never started.
TEST_F(HudTest, a_scrub_click_or_drag_pauses_seeks_and_resumes_in_order) {
    const struct {
        const char* what;
        bool playing;
        std::vector<Mouse> pointer;              // one frame each
        std::vector<std::vector<Command>> sent;  // after each frame
    } cases[] = {
        {"click on a playing video",
         true,
         {{on_scrub(0.25f), true}, {on_scrub(0.25f), false}},
         {{}, {Command::Pause{}, Command::SeekTo{25}, Command::Play{}}}},
        {"click on a paused video",
         false,
         {{on_scrub(0.5f), true}, {on_scrub(0.5f), false}},
         {{}, {Command::SeekTo{50}}}},
        {"drag on a playing video",
         true,
         {{on_scrub(0.25f), true},
          {on_scrub(0.5f), true},
          {on_scrub(0.75f), true},
          {ImVec2(900, kScrubY), true},
          {ImVec2(900, kScrubY), false}},
         {{},
          {Command::Pause{}, Command::SeekTo{50}},
          {Command::SeekTo{75}},
          {Command::SeekTo{100}},
          {Command::Play{}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view.main = deck(c.playing);
        step({on_scrub(0.1f)});
        sent();
        for (std::size_t i = 0; i < c.pointer.size(); ++i) {
            step(c.pointer[i]);
            EXPECT_EQ(sent(), c.sent[i]) << "frame " << i;
        }
        EXPECT_FALSE(hud.scrubbing.has_value());
    }
}

// Guards the volume track: its fraction over the whole track, unmuting only for
// a volume above 0, and a muted View showing 0 (knob at the track's start).
TEST_F(HudTest, volume_drag_sets_the_volume_and_unmutes_only_above_zero) {
    view.muted = true;
    view.volume = 0.6f;
    step({ImVec2(kVolumeLeft + kVolumeWidth * 0.6f, kVolumeY)});
    const ImU32 knob = design::straight({228, 229, 234, 255});
    EXPECT_TRUE(drew_colour(knob, ImVec2(kVolumeLeft, kVolumeY - 8), ImVec2(kVolumeLeft + 20, kVolumeY + 8)));
    EXPECT_FALSE(
        drew_colour(knob, ImVec2(kVolumeLeft + 21, kVolumeY - 8), ImVec2(kVolumeLeft + 80, kVolumeY + 8)));
    sent();
    step({ImVec2(kVolumeLeft + kVolumeWidth * 0.6f, kVolumeY), true});
    EXPECT_TRUE(sent().empty());
    step({ImVec2(kVolumeLeft + kVolumeWidth * 0.3f, kVolumeY), true});
    EXPECT_EQ(sent(), (std::vector<Command>{Command::SetVolume{0.3f}, Command::SetMuted{false}}));
    step({ImVec2(kVolumeLeft - 30, kVolumeY + 40), true});
    EXPECT_EQ(sent(), (std::vector<Command>{Command::SetVolume{0.0f}}));
    step({ImVec2(kVolumeLeft - 30, kVolumeY + 40), false});
    EXPECT_TRUE(sent().empty());

    // The speaker flips the View's mute flag.
    click([&] { hud.show(ImRect(ImVec2(0, 0), ImVec2(800, 600)), view, channel.sender, now, repaint); },
          ImVec2(172 + 22, 503));
    EXPECT_EQ(sent(), (std::vector<Command>{Command::SetMuted{false}}));
}

// Guards the row of buttons and the skip button existing only during an insert.
TEST_F(HudTest, buttons_send_their_commands_and_skip_exists_only_during_an_insert) {
    const struct {
        const char* what;
        float x;
        bool insert;
        std::vector<Command> sent;
        bool settings;
    } cases[] = {
        {"to start", 400 - 78, false, {Command::SeekTo{0}}, false},
        {"back", 400 - 40, false, {Command::SeekBy{-10}}, false},
        {"play", 400, false, {Command::TogglePause{}}, false},
        {"forward", 400 + 40, false, {Command::SeekBy{10}}, false},
        {"skip, no insert", 400 + 80, false, {}, false},
        {"skip during an insert", 400 + 80, true, {Command::SkipInsert{}}, false},
        {"gear", 628 - 26, false, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view = {};
        view.main = deck(false);
        if (c.insert) {
            view.insert_active = true;
            view.insert = deck(true);
        }
        const ImVec2 at(c.x, 473 + 30);
        step({at});
        sent();
        step({at, true});
        const HudOutput out = step({at});
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(out.open_settings, c.settings);
    }
}

TEST(TimeText, minutes_and_seconds_then_hours) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},
        {65.9, "01:05"},
        {3599, "59:59"},
        {3600, "1:00:00"},
        {3725, "1:02:05"},
        {-5, "00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00"},
        {1e30, "5124095576030431:00:15"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_text(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace velmora::hud
