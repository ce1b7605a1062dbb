// The playback bar floating over the bottom of the picture while a video is
// open: position and scrub track, volume, mute, to-start, back and forward
// 10 s, play/pause, skip-the-insert and settings. It fades in on pointer
// activity and out after 2 s of quiet, and sends its commands to the engine
// itself. Main thread only, inside the central panel's Dear ImGui window.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/conductor/channel.hpp"
#include "app/conductor/view.hpp"
#include "app/design/palette.hpp"
#include "app/host/repaint.hpp"

namespace velmora::hud {

using Instant = std::chrono::steady_clock::time_point;

// What one frame of the bar hands back to the central panel.
struct HudOutput {
    float opacity = 0;           // 0..1; 0 when nothing was drawn
    bool hide_cursor = false;    // the pointer is hidden for this frame
    bool open_settings = false;  // the gear was clicked
};

// The bar's memory between frames; App owns one for the life of the program.
struct Hud {
    Instant last_activity;  // the last pointer activity seen; starts at App's creation
    float scrub_at = 0;     // the knob's fraction 0..1 while a scrub is in progress
    // Absent while no scrub is in progress; during one, whether the video played
    // when it began (and is to play again when it ends).
    std::optional<bool> scrubbing;

    // The bar's opacity moves linearly from `from` toward shown (1) or hidden (0),
    // starting at `since`. Timed by the frames' clock, not by the gaps between
    // frames, so a late frame lands where the fade stands instead of jumping.
    struct Motion {
        float from = 1;
        bool to_shown = true;
        Instant since{};
    };
    Motion motion{};

    // Draws the bar over `area` (the central panel) for the deck the View shows,
    // handles its clicks and drags and sends commands on `tx` (a failed send is
    // ignored). `now` is this frame's monotonic time; the bar asks `repaint` for
    // the frames its fade needs (also the one at which the fade starts) and those
    // a playing video's clock needs.
    HudOutput show(const ImRect& area, const conductor::View& view, const conductor::Sender& tx, Instant now,
                   host::Repaint& repaint);
};

// Where the bar lies over `area`, the same whether it is shown or faded out.
ImRect bar_rect(const ImRect& area);

// Multiplies a premultiplied colour by the bar's opacity.
using Fade = std::function<design::Premultiplied(design::Premultiplied)>;

// A rounded track over `rect`, filled up to `value` (0..1) in `fill`, with its knob.
void draw_track(ImDrawList& painter, const ImRect& rect, float value, design::Premultiplied fill,
                const Fade& fade);

// The double triangle of the back (s = -1) and forward (s = +1) buttons, centred on `c`.
void draw_skip(ImDrawList& painter, ImU32 colour, ImVec2 c, float s);

// A position in whole seconds as the bar shows it: "01:05" up to 59:59, then
// "1:02:05". Negative and not-a-number give 0; the seconds are truncated.
std::string time_text(double seconds);

}  // namespace velmora::hud
