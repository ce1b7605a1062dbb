// Clicks on the picture: a single click toggles pause once the double-click
// interval passes without a second press; a double click sizes the window to the
// video's pixels and never pauses. The central panel's click step, once a frame on
// the main thread: GUI button events are paired with the click monitor's presses.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "kit/input/press_queue.hpp"

namespace velmora::clicks {

using Instant = appkit_input::Instant;
using Duration = std::chrono::nanoseconds;

// The title-bar zone at the top of the panel, in points, where presses never click.
inline constexpr float TITLE_ZONE = 28.0f;

enum class ClickAction : std::uint8_t {
    TogglePause = 0,  // send Command::TogglePause
    ActualSize = 1,   // App::actual_size
};

enum class PressKind : std::uint8_t { Picture, Ignored };

// What the release of the current press does when it completes a click.
struct PressOutcome {
    enum class Kind : std::uint8_t { Single, Double, Inert };
    Kind kind = Kind::Inert;
    Instant at{};  // the press's instant; meaningful for Single only
    friend bool operator==(const PressOutcome&, const PressOutcome&) = default;
};

// The interpreter's memory between frames; all empty at start.
struct ClickState {
    std::optional<Instant> single_due;  // when the waiting single click becomes TogglePause
    std::optional<std::pair<PressKind, Instant>> last_press;
    std::optional<Instant> double_at;  // latest press of a double click in progress
    std::optional<PressOutcome> pending;
};

// One event of the primary pointer button in the main window, in points.
struct ButtonEvent {
    enum class Kind : std::uint8_t { Press, Release };
    Kind kind = Kind::Press;
    float x = 0;
    float y = 0;
};

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// What the central panel knows of this frame.
struct FrameInput {
    std::vector<ButtonEvent> events;  // primary-button presses and releases, in order
    // The picture area had an interaction position: the pointer was on it and on
    // no control drawn over it (HUD, home screen, context menu).
    bool area_interacted = false;
    // The picture area reports a primary click: pressed and released on it without a drag.
    bool area_clicked = false;
    bool menu_open_at_start = false;  // the context menu was open as the frame began
    bool over_banner = false;         // the pointer is on the update banner
    Instant frame_start{};
    Rect panel;           // the panel P in points
    Duration interval{};  // this frame's double-click interval
};

// Runs the interpreter for one frame. `carried` holds native presses kept from
// earlier frames (App::presses); `taken` are the presses just taken from the
// press queue, and `now` the clock read right after taking them. Returns the
// actions to carry out, in order.
std::vector<ClickAction> interpret(ClickState& state, std::deque<appkit_input::Press>& carried,
                                   const std::vector<appkit_input::Press>& taken, Instant now,
                                   const FrameInput& input);

// How long the frame loop may wait before the next frame so that a waiting
// single click is carried out on time; none when no click waits.
std::optional<Duration> repaint_after(const ClickState& state, Instant now);

}  // namespace velmora::clicks
