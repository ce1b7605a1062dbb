// The playback bar driven frame by frame in a headless ImGui context: where it
// stands, when it shows and fades, and which commands its clicks and drags send,
// read from the engine channel's receiving end.
#include "app/hud/hud.hpp"

#include <array>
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

    // One frame at `now`.
    HudOutput draw(Mouse mouse = {}) {
        HudOutput out;
        repaint.begin_frame();
        frame(
            [&] {
                const ImVec2 size = ImGui::GetIO().DisplaySize;
                out = hud.show(ImRect(ImVec2(0, 0), size), view, channel.sender, now, repaint);
            },
            mouse);
        return out;
    }

    // One frame, the next 20 ms later.
    HudOutput step(Mouse mouse = {}) {
        const HudOutput out = draw(mouse);
        now += 20ms;
        return out;
    }

    // One frame, the next paced as the frame loop paces them: after `gap` (its
    // request in every frame), or sooner when the bar asked for a frame.
    HudOutput paced(std::chrono::milliseconds gap, Mouse mouse = {}) {
        const auto asked_from = host::Repaint::Clock::now();
        const HudOutput out = draw(mouse);
        Instant::duration next = gap;
        if (const auto due = repaint.due())
            next = std::min(next, *due - asked_from);
        now += next;
        ImGui::GetIO().DeltaTime = std::chrono::duration<float>(next).count();  // as the shell gives it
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

float seconds_between(Instant from, Instant to) {
    return std::chrono::duration<float>(to - from).count();
}

// Guards the 2 s quiet rule, the linear 0.2 s fade and hiding the pointer only
// over a playing video, at any frame pacing: with nothing playing the loop asks
// for a frame only every 200 ms, so the bar itself must ask for the frame at
// which its fade starts and for those while it runs, or one frame covers it all.
TEST_F(HudTest, fades_linearly_over_0_2_s_after_2_s_without_activity_at_any_frame_pacing) {
    for (const auto gap : {200ms, 20ms}) {
        for (const bool playing : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << gap.count() << " ms frames, " << (playing ? "playing" : "paused"));
            view.main = deck(playing);
            hud.last_activity = now;  // the bar stands fully shown
            const Instant quiet_at = now + 2s;

            // Out: from the moment 2 s have passed, 1 to 0 linearly over 0.2 s.
            std::vector<std::pair<Instant, HudOutput>> fading;
            for (int k = 0; k < 200 && (fading.empty() || fading.back().second.opacity > 0); ++k) {
                const Instant at = now;
                const HudOutput out = paced(gap, {ImVec2(100, 100)});
                if (at < quiet_at)
                    ASSERT_EQ(out.opacity, 1) << seconds_between(quiet_at, at);
                else
                    fading.emplace_back(at, out);
            }
            ASSERT_FALSE(fading.empty());
            const Instant began = fading.front().first;
            EXPECT_LT(began - quiet_at, 1ms);
            EXPECT_GE(fading.front().second.opacity, 0.9f);
            int between = 0;
            for (const auto& [at, out] : fading) {
                const float expected = fading.front().second.opacity - seconds_between(began, at) / 0.2f;
                EXPECT_NEAR(out.opacity, std::max(expected, 0.0f), 1e-3) << seconds_between(began, at);
                EXPECT_EQ(out.hide_cursor, playing && out.opacity < 0.05f);
                between += out.opacity > 0 && out.opacity < 1;
            }
            EXPECT_GE(between, 8);
            EXPECT_EQ(fading.back().second.hide_cursor, playing);
            EXPECT_EQ(panel_extent().first, INFINITY);
            EXPECT_EQ(repaint.due().has_value(), playing);  // the position moves only while playing

            // Back: the first frame after the pointer moves is one step into a 0.2 s fade.
            std::vector<std::pair<Instant, HudOutput>> rising;
            const Instant moved_at = now;
            rising.emplace_back(moved_at, paced(gap, {ImVec2(101, 100)}));
            for (int k = 0; k < 50 && rising.back().second.opacity < 1; ++k) {
                const Instant at = now;
                rising.emplace_back(at, paced(gap, {ImVec2(101, 100)}));
            }
            EXPECT_GT(rising.front().second.opacity, 0);
            EXPECT_LE(rising.front().second.opacity, 0.1f);
            EXPECT_FALSE(rising.front().second.hide_cursor);
            between = 0;
            for (const auto& [at, out] : rising) {
                const float expected =
                    rising.front().second.opacity + seconds_between(rising.front().first, at) / 0.2f;
                EXPECT_NEAR(out.opacity, std::min(expected, 1.0f), 1e-3);
                between += out.opacity > 0 && out.opacity < 1;
            }
            EXPECT_GE(between, 8);
            EXPECT_EQ(rising.back().second.opacity, 1);

            // The pointer resting in the hover zone (12 points around the bar) keeps it.
            HudOutput out;
            for (int k = 0; k < 30; ++k)
                out = paced(gap, {ImVec2(400 - 228 - 12, 473 - 12)});
            EXPECT_EQ(out.opacity, 1);
            EXPECT_FALSE(out.hide_cursor);
        }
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

// The glyphs (position and atlas place of every textured vertex) that `list`
// holds inside [min, max]: two texts drawn alike give the same list.
std::vector<std::array<float, 4>> glyphs_in(const ImDrawList& list, ImVec2 min, ImVec2 max) {
    const ImVec2 plain = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
    std::vector<std::array<float, 4>> found;
    for (const ImDrawVert& v : list.VtxBuffer) {
        const bool inside = v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y;
        if (inside && (v.uv.x != plain.x || v.uv.y != plain.y))
            found.push_back({v.pos.x, v.pos.y, v.uv.x, v.uv.y});
    }
    return found;
}

// Guards the elapsed time the bar shows: a position in whole seconds reads as
// those seconds, never one short (a float fraction of the duration multiplied
// back falls just under them). Read from what the bar drew, against the text
// drawn alike by hand.
TEST_F(HudTest, shows_every_whole_second_of_a_long_clip_as_it_is) {
    const design::FontId font{13, std::string(design::kProportional)};
    const ImU32 colour = design::straight({142, 147, 170, 255});
    const ImVec2 at(172 + 16, 473 + 73);
    // Left of the scrub track, right of the panel's rounded corner.
    const ImVec2 min(at.x - 1, 473 + 55), max(172 + 64, 473 + 91);
    const auto shown_at = [&](double seconds, const std::string& expected) {
        view.main = deck(false, seconds, 3700);
        bool same = false;
        frame([&] {
            hud.show(ImRect(ImVec2(0, 0), ImVec2(800, 600)), view, channel.sender, now, repaint);
            ImDrawList& by_hand = *ImGui::GetForegroundDrawList();
            design::layout(expected, font, colour).paint_at(by_hand, at, design::kLeftCenter);
            const auto drawn = glyphs_in(*ImGui::GetWindowDrawList(), min, max);
            same = !drawn.empty() && drawn == glyphs_in(by_hand, min, max);
        });
        return same;
    };
    EXPECT_TRUE(shown_at(3599, "59:59"));
    EXPECT_TRUE(shown_at(35, "00:35"));
    EXPECT_TRUE(shown_at(3620, "1:00:20"));
    EXPECT_FALSE(shown_at(3620, "1:00:19"));  // the comparison tells texts apart
    int wrong = 0;
    for (int t = 0; t <= 3700; ++t)
        wrong += !shown_at(t, time_text(t));
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace velmora::hud
