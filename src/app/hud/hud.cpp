/*
 * Runs the playback bar one frame at a time. Hud::show notes pointer activity, turns that into an
 * opacity, and stops there if the bar is fully faded. Otherwise it senses the controls, sends
 * their commands and then paints. Sensing and painting take their positions from the same Layout,
 * so the hit zones follow the drawing. Fade, last activity and scrub state live in Hud between
 * frames, while volume, mute and position are read from the View.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/hud/hud.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/design/controls.hpp"
#include "app/design/fonts.hpp"
#include "app/hud/glyphs.hpp"

namespace velmora::hud {
namespace {

using namespace std::chrono_literals;
using conductor::Command;
using design::Premultiplied;

constexpr auto quiet_after = 2s;          // the bar fades out after this long without activity
constexpr float fade_seconds = 0.2f;      // a full fade in or out
constexpr auto playing_repaint = 250ms;   // the position moves while a video plays
constexpr auto animation_repaint = 16ms;  // frames while the bar fades
constexpr float hover_margin = 12;        // the hover zone around the bar

// The colours are premultiplied, so fading scales all four channels alike; equal channels, as in
// scrub_fill, mean white at 70/255, about 27 % opacity.
constexpr Premultiplied panel_fill{46, 51, 74, 226};
constexpr Premultiplied panel_outline{46, 46, 46, 46};
constexpr Premultiplied volume_fill{255, 255, 255, 255};
constexpr Premultiplied scrub_fill{70, 70, 70, 70};

using design::Sensed;
using design::Senses;

// Senses the pointer over `rect` (clipped to the window's clip rectangle) under
// the global id made from `name`.
Sensed sense(const char* name, ImRect rect, Senses senses) {
    // The full clip keeps a rectangle lying wholly outside the window from turning inside out; it
    // collapses onto the clip edge instead.
    rect.ClipWithFull(ImGui::GetCurrentWindow()->ClipRect);
    return design::sense(ImHashStr(name), rect, senses);
}

ImRect centred(ImVec2 c, float size) {
    return {c - ImVec2(size, size) * 0.5f, c + ImVec2(size, size) * 0.5f};
}

// A button held still counts as activity, and so does the frame of its release, so the quiet time
// runs from the release and not from the press.
bool pointer_activity(const ImGuiIO& io) {
    if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)
        return true;
    for (int button = 0; button < IM_ARRAYSIZE(io.MouseDown); ++button) {
        if (io.MouseDown[button] || io.MouseReleased[button])
            return true;
    }
    return false;
}

// Where the fade stands at `t`: from `from`, fade_seconds for a full crossing.
float opacity_at(const Hud::Motion& motion, Instant t) {
    // Opacity changes at a fixed rate, so a partial fade takes less time: hiding from 1, 50 ms
    // gives a step of 0.25 and an opacity of 0.75, and turning back there needs another 50 ms.
    const float moved = std::chrono::duration<float>(t - motion.since).count() / fade_seconds;
    const float step = std::clamp(moved, 0.0f, 1.0f);
    return motion.to_shown ? std::min(1.0f, motion.from + step) : std::max(0.0f, motion.from - step);
}

// The opacity shown in the frame at `now`, turning the motion when `shown`
// changed. Like the toolkit's animations it looks one animation frame ahead, so
// the frame in which the bar comes back already draws it (and takes its clicks).
float animate_shown(Hud::Motion& motion, bool shown, Instant now) {
    // A turn starts from the opacity reached at `now`, so reversing in mid-fade makes no jump.
    if (shown != motion.to_shown)
        motion = {opacity_at(motion, now), shown, now};
    // From 0, the first frame already gives 0.016 / 0.2 = 0.08, which gets past the early return
    // in Hud::show.
    return opacity_at(motion, now + animation_repaint);
}

// The pointer's fraction along a track, measured over its whole width.
float fraction_at(float pointer_x, const ImRect& track) {
    // The width is held to at least 1 so that an empty track does not divide by zero; the clamp
    // lets a drag run past either end.
    return std::clamp((pointer_x - track.Min.x) / std::max(track.GetWidth(), 1.0f), 0.0f, 1.0f);
}

// Where every part of the bar lies for an area.
struct Layout {
    float cx, left, right, top;
    ImRect bar;
    ImRect volume_track;
    ImRect scrub_track;

    explicit Layout(const ImRect& area) {
        cx = (area.Min.x + area.Max.x) / 2;
        bar = bar_rect(area);
        left = bar.Min.x;
        right = bar.Max.x;
        top = bar.Min.y;
        // A 456 wide bar gives a track of 80, from left + 40 to left + 120. At 340 wide, cx - 102
        // is left + 68, so the floor of left + 70 wins and the track is 30 long, still clear of
        // the start button, whose zone begins at cx - 92.
        const float volume_end = std::max(std::min(left + 120, cx - 102), left + 70);
        volume_track = ImRect(left + 40, top + 27, volume_end, top + 33);
        scrub_track = ImRect(left + 66, top + 70, right - 66, top + 76);
    }
    ImVec2 row1(float x) const { return {x, top + 30}; }
};

// The soft shadow under the panel: the rounded rectangle's edge fades from
// `colour` to transparent across `blur` points centred on the edge.
void paint_shadow(ImDrawList& list, const ImRect& rect, float radius, ImU32 colour, float blur) {
    const float half = blur / 2;
    list.PathRect(rect.Min, rect.Max, radius);
    // Swapping the points out leaves the list's path empty, so the next shape drawn through it
    // does not pick up the shadow's outline.
    ImVector<ImVec2> edge;
    edge.swap(list._Path);
    list._Path.clear();
    const int n = edge.Size;
    if (n < 3)
        return;
    // The same colour with zero alpha, so that only the opacity changes across the blur.
    const ImU32 clear = colour & ~IM_COL32_A_MASK;
    const ImVec2 centre = rect.GetCenter();
    // One vertex in the middle, then for each edge point an inner and an outer one.
    list.PrimReserve(n * 9, 1 + 2 * n);
    const ImVec2 uv = list._Data->TexUvWhitePixel;
    // Read after PrimReserve, which may restart the vertex numbering for a large list, and before
    // the first PrimWriteVtx, which advances it.
    const auto base = static_cast<ImDrawIdx>(list._VtxCurrentIdx);
    list.PrimWriteVtx(centre, uv, colour);
    for (int i = 0; i < n; ++i) {
        // The chord between the two neighbours stands in for the tangent at this point; the
        // indices wrap because the outline is closed.
        const ImVec2 before = edge[(i + n - 1) % n], after = edge[(i + 1) % n];
        ImVec2 along = after - before;
        const float length = std::max(std::sqrt(along.x * along.x + along.y * along.y), 1e-6f);
        // With y downwards, the top edge runs along (1, 0) and gives (0, -1), which points up and
        // out of the panel.
        const ImVec2 normal(along.y / length, -along.x / length);  // outward for a clockwise path
        list.PrimWriteVtx(edge[i] - normal * half, uv, colour);
        list.PrimWriteVtx(edge[i] + normal * half, uv, clear);
    }
    // Three triangles for each outline edge: one from the centre to the inner ring and two for the
    // fading band. These are the nine indices a point that were reserved; change both counts
    // together.
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        const auto inner_i = static_cast<ImDrawIdx>(base + 1 + 2 * i),
                   outer_i = static_cast<ImDrawIdx>(inner_i + 1);
        const auto inner_j = static_cast<ImDrawIdx>(base + 1 + 2 * j),
                   outer_j = static_cast<ImDrawIdx>(inner_j + 1);
        list.PrimWriteIdx(base);
        list.PrimWriteIdx(inner_i);
        list.PrimWriteIdx(inner_j);
        list.PrimWriteIdx(inner_i);
        list.PrimWriteIdx(outer_i);
        list.PrimWriteIdx(outer_j);
        list.PrimWriteIdx(inner_i);
        list.PrimWriteIdx(outer_j);
        list.PrimWriteIdx(inner_j);
    }
}

}  // namespace

ImRect bar_rect(const ImRect& area) {
    const float cx = (area.Min.x + area.Max.x) / 2;
    // An area 400 wide gives a bar of 368. Below 372 the width stays at 340, so in an area
    // narrower than that the bar sticks out on both sides.
    const float width = std::clamp(area.GetWidth() - 32, 340.0f, 456.0f);
    // The bar is 99 high, which leaves 28 beneath it.
    const float top = area.Max.y - 127;
    return {cx - width / 2, top, cx + width / 2, top + 99};
}

std::string time_text(double seconds) {
    // Saturating, like a float-to-integer cast that cannot overflow.
    std::uint64_t t = 0;
    // This is 2 to the 64th, the first value the cast could not hold. Not-a-number fails both
    // comparisons and leaves 0.
    if (seconds >= 18446744073709551616.0)
        t = std::numeric_limits<std::uint64_t>::max();
    else if (seconds > 0)
        t = static_cast<std::uint64_t>(seconds);
    // Holds the largest result: 16 digits of hours, six more characters and the terminator.
    char text[48];
    if (t <= 3599) {
        std::snprintf(text, sizeof text, "%02u:%02u", static_cast<unsigned>(t / 60),
                      static_cast<unsigned>(t % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(t / 3600),
                      static_cast<unsigned>(t / 60 % 60), static_cast<unsigned>(t % 60));
    }
    return text;
}

void draw_track(ImDrawList& painter, const ImRect& rect, float value, Premultiplied fill, const Fade& fade) {
    painter.AddRectFilled(rect.Min, rect.Max, design::straight(fade({34, 34, 34, 34})), 3);
    // The knob's centre stays 10, half its width, inside both ends. fraction_at measures the whole
    // width, so pointer and centre differ by at most 10 and a dragged knob stays under the
    // pointer: at a fraction of 0.75 on a track of 80, the pointer is at 60 and the centre at 55.
    const float knob = rect.Min.x + 10 + (rect.GetWidth() - 20) * std::clamp(value, 0.0f, 1.0f);
    painter.AddRectFilled(rect.Min, ImVec2(knob, rect.Max.y), design::straight(fade(fill)), 3);
    const float cy = rect.GetCenter().y;
    painter.AddRectFilled(ImVec2(knob - 10, cy - 7.5f), ImVec2(knob + 10, cy + 7.5f),
                          design::straight(fade({228, 229, 234, 255})), 7);
}

void draw_skip(ImDrawList& painter, ImU32 colour, ImVec2 c, float s) {
    // The sign of `s` mirrors the x offsets: at -1 both tips point left, at 1 right.
    painter.AddTriangleFilled(c, ImVec2(c.x - 11 * s, c.y - 6.5f), ImVec2(c.x - 11 * s, c.y + 6.5f), colour);
    painter.AddTriangleFilled(ImVec2(c.x + 11 * s, c.y), ImVec2(c.x, c.y - 6.5f), ImVec2(c.x, c.y + 6.5f),
                              colour);
}

HudOutput Hud::show(const ImRect& area, const conductor::View& view, const conductor::Sender& tx, Instant now,
                    host::Repaint& repaint) {
    const auto& deck = view.insert_active ? view.insert : view.main;
    // Without a deck the bar's memory is left untouched, including the fade and a scrub in
    // progress.
    if (!deck)
        return {};

    const ImGuiIO& io = ImGui::GetIO();
    if (pointer_activity(io))
        last_activity = now;
    const Layout at(area);
    // ImGui marks an absent pointer with a huge negative position, which fraction_at would turn
    // into 0 and so into silence or a seek to the start.
    const bool pointer_known = ImGui::IsMousePosValid(&io.MousePos);
    ImRect zone = at.bar;
    zone.Expand(hover_margin);
    const bool in_zone = pointer_known && io.MousePos.x >= zone.Min.x && io.MousePos.x <= zone.Max.x &&
                         io.MousePos.y >= zone.Min.y && io.MousePos.y <= zone.Max.y;
    // A scrub keeps the bar up even when the pointer is dragged out of the zone.
    const bool held_shown = in_zone || scrubbing.has_value();
    const bool shown = held_shown || now - last_activity < quiet_after;
    const float o = animate_shown(motion, shown, now);
    if (deck->playing)
        repaint.after(playing_repaint);
    if (o > 0 && o < 1)
        repaint.after(animation_repaint);
    else if (shown && !held_shown)
        repaint.after(last_activity + quiet_after - now);  // the fade starts then, playing or not
    // Leaving before the controls are sensed keeps an invisible bar from taking clicks. The
    // pointer cannot be in the zone here, as that would have made the opacity at least 0.08.
    if (o <= 0)
        return {o, deck->playing, false};

    // The controls, sensed first so that the commands go out in their order.
    const Sensed speaker = sense("hud-speaker", centred(at.row1(at.left + 22), 22), Senses::Clicks);
    // The track is 6 high; the margin makes it 26 high to the pointer.
    ImRect volume_zone = at.volume_track;
    volume_zone.Expand(ImVec2(6, 10));
    const Sensed volume = sense("hud-volume", volume_zone, Senses::ClicksAndDrags);
    const Sensed start = sense("hud-start", centred(at.row1(at.cx - 78), 28), Senses::Clicks);
    const Sensed rewind = sense("hud-rewind", centred(at.row1(at.cx - 40), 32), Senses::Clicks);
    const Sensed play = sense("hud-play", centred(at.row1(at.cx), 32), Senses::Clicks);
    const Sensed forward = sense("hud-forward", centred(at.row1(at.cx + 40), 32), Senses::Clicks);
    Sensed skip;
    if (view.insert_active)
        skip = sense("hud-skip", centred(at.row1(at.cx + 80), 32), Senses::Clicks);
    const Sensed gear = sense("hud-gear", centred(at.row1(at.right - 26), 28), Senses::Clicks);
    ImRect scrub_zone = at.scrub_track;
    scrub_zone.Expand(ImVec2(8, 10));
    const Sensed scrub = sense("hud-scrub", scrub_zone, Senses::ClicksAndDrags);

    if (speaker.clicked)
        tx.send(Command::SetMuted{!view.muted});
    if ((volume.clicked || volume.dragged || volume.drag_started) && pointer_known) {
        const float f = fraction_at(io.MousePos.x, at.volume_track);
        tx.send(Command::SetVolume{f});
        // Raising the volume also lifts the mute, while dragging to 0 leaves the mute as it is.
        if (view.muted && f > 0)
            tx.send(Command::SetMuted{false});
    }
    if (rewind.clicked)
        tx.send(Command::SeekBy{-10.0});
    if (play.clicked)
        tx.send(Command::TogglePause{});
    if (forward.clicked)
        tx.send(Command::SeekBy{10.0});
    if (skip.clicked)
        tx.send(Command::SkipInsert{});
    if (start.clicked)
        tx.send(Command::SeekTo{0.0});

    // These three steps must keep their order, because a plain click passes through all of them in
    // one frame: on a playing video it sends Pause, SeekTo and Play.
    if (scrub.drag_started || (scrub.clicked && !scrubbing)) {
        scrub_at = 0;
        // Taken before the pause is sent, since later Views may report the deck as paused.
        scrubbing = deck->playing;
        if (deck->playing)
            tx.send(Command::Pause{});
    }
    if (scrubbing && pointer_known && (scrub.dragged || scrub.clicked || scrub.drag_started)) {
        scrub_at = fraction_at(io.MousePos.x, at.scrub_track);
        // A quarter of the way along a 200 s video seeks to 50 s.
        tx.send(Command::SeekTo{scrub_at * deck->duration});
    }
    if (scrub.drag_stopped || scrub.clicked) {
        // An ending with no scrub in progress counts as false and starts nothing.
        if (scrubbing.value_or(false))
            tx.send(Command::Play{});
        scrubbing.reset();
    }

    const Fade fade = [o](Premultiplied colour) { return design::faded(colour, o); };
    const float shown_volume = view.muted ? 0.0f : view.volume;
    // Seconds stay double: a float fraction multiplied back by the duration falls
    // just short of whole seconds, and the text truncates.
    double shown_seconds = 0;
    float shown_fraction = 0;
    // During a scrub the knob and the time follow the pointer, without waiting for the View to
    // report the new position.
    if (scrubbing) {
        shown_seconds = static_cast<double>(scrub_at) * deck->duration;
        shown_fraction = scrub_at;
    } else if (deck->duration > 0) {
        shown_seconds = std::clamp(deck->time, 0.0, deck->duration);
        shown_fraction = static_cast<float>(shown_seconds / deck->duration);
    }
    const ImU32 icon = design::straight(fade({208, 210, 220, 255}));
    const ImU32 hover = design::straight(fade({255, 255, 255, 255}));
    const auto colour = [&](const Sensed& control) { return control.hovered ? hover : icon; };

    ImDrawList& list = *ImGui::GetWindowDrawList();
    // Painted before the panel, which covers its middle, and shifted 8 down. The alpha follows the
    // fade: 45 at half opacity.
    paint_shadow(list, ImRect(at.bar.Min + ImVec2(0, 8), at.bar.Max + ImVec2(0, 8)), 20,
                 IM_COL32(0, 0, 0, static_cast<int>(90 * o)), 28);
    list.AddRectFilled(at.bar.Min, at.bar.Max, design::straight(fade(panel_fill)), 20);
    list.AddRect(at.bar.Min, at.bar.Max, design::straight(fade(panel_outline)), 20, 0, 1);
    paint_speaker(list, icon, at.row1(at.left + 22), shown_volume);
    draw_track(list, at.volume_track, shown_volume, volume_fill, fade);
    draw_skip(list, colour(rewind), at.row1(at.cx - 40), -1);
    draw_skip(list, colour(forward), at.row1(at.cx + 40), 1);
    paint_play_pause(list, colour(play), at.row1(at.cx), deck->playing);
    paint_to_start(list, colour(start), at.row1(at.cx - 78));
    design::paint_gear(list, colour(gear), at.row1(at.right - 26), 20);
    if (view.insert_active)
        paint_skip_insert(list, colour(skip), at.row1(at.cx + 80));
    draw_track(list, at.scrub_track, shown_fraction, scrub_fill, fade);
    const design::FontId font{13, std::string(design::kProportional)};
    const ImU32 text = design::straight(fade({142, 147, 170, 255}));
    // The middle of the scrub track, so the times line up with it.
    const float y2 = at.top + 73;
    design::layout(time_text(shown_seconds), font, text)
        .paint_at(list, ImVec2(at.left + 16, y2), design::kLeftCenter);
    design::layout(time_text(deck->duration), font, text)
        .paint_at(list, ImVec2(at.right - 16, y2), design::kRightCenter);

    // While a video plays, the pointer goes for the last 10 ms or so of the fade, where opacity is
    // below 0.05; a paused video keeps it visible.
    return {o, o < 0.05f && !in_zone && deck->playing, gear.clicked};
}

}  // namespace velmora::hud
