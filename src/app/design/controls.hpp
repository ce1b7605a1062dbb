// The shared controls: push button, plate button, on/off toggle, drop-down select,
// section caption and gear icon. Called inside a Dear ImGui frame on the main thread,
// drawn into the current window; each returns what the user did this frame, and keeps
// its memory (toggle motion, open popup) in ImGui's storage under its id.
#pragma once

#include "app/design/palette.hpp"

#include <imgui.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

struct ImRect;

namespace velmora::design {

// How long a toggle's knob takes to cross, seconds.
inline constexpr float kToggleSeconds = 0.12f;

// What a control saw this frame. `clicked`: a primary-button click on it, or its
// activation from the keyboard while focused. `focused`: it has keyboard focus
// (keyboard navigation needs ImGuiConfigFlags_NavEnableKeyboard). `animating`: it
// is mid-animation and wants another frame soon; the caller asks the shell for one.
struct Response {
    ImGuiID id = 0;
    ImVec2 min{0, 0};
    ImVec2 max{0, 0};
    bool clicked = false;
    bool hovered = false;
    bool changed = false;
    bool focused = false;
    bool animating = false;
};

// Whether a press on an area may turn into a drag.
enum class Senses : bool { Clicks, ClicksAndDrags };

// What the pointer did to an area this frame, by one rule of click versus drag:
// a press held on the area that moves beyond the toolkit's drag threshold is a
// drag from then until its release, and that release is no click.
struct Sensed {
    bool shown = false;         // the area is an item this frame (not clipped away)
    bool hovered = false;       // the pointer is on it and on nothing drawn over it
    bool held = false;          // the primary button went down on it and is down still
    bool clicked = false;       // released on it (with drags: without one), or activated by keyboard
    bool drag_started = false;  // the press became a drag this frame
    bool dragged = false;       // a drag goes on, from its first frame on
    bool drag_stopped = false;  // the button went up after a drag
};

// Makes `rect` the item `id` of the current window and senses the pointer on it:
// every control's hit test. With drags, the drag's state is kept in the window's
// storage under the id. Global ids (not made by the window) are kept alive too.
Sensed sense(ImGuiID id, const ImRect& rect, Senses senses = Senses::Clicks);

// A push button `width` × 36 at the layout cursor. The id is the label's (ImGui's
// "##" suffix may tell same-labelled buttons apart; only the part before it shows).
Response button(std::string_view label, ButtonKind kind, float width);

enum class Plate : bool { Plain, Primary };
enum class PlateIcon : bool { None, Gear };

// A large button painted at [min, max], not placed in the layout; always drawn
// with the given palette, hovered fills lighten 6 % toward white in both modes.
// Its id is the label's in the current window. No focus ring.
Response plate_button(const Palette& palette, ImVec2 min, ImVec2 max, std::string_view label, Plate plate,
                      PlateIcon icon);

// An on/off switch 34 × 20 at the layout cursor bound to `on`, whose address
// (within the current id scope) is its id; a click flips `on` and sets `changed`.
Response toggle(bool& on);

// A drop-down field `width` × 36 at the layout cursor showing `current`, with a
// popup list of `options`; returns the index of the option clicked this frame,
// also when it is the current one. Selects with different `id` never collide.
std::optional<std::size_t> select(std::string_view id, std::string_view current,
                                  const std::array<std::string_view, 2>& options, float width);

// The width of a select that shows `current` uncut.
float select_fit_width(std::string_view current);

// The margin inside a menu popup's frame, on every side, points.
inline constexpr float kMenuMargin = 6;

// Begins the popup `id` when it is open, in the toolkit's menu frame: `width`
// wide (its height fits the content), filled with the palette's `panel`, with a
// 1-point `border` outline, corners of `radius` and a kMenuMargin margin. Set its
// position before, if it needs one; call ImGui::EndPopup() exactly when this
// returns true.
bool begin_menu_popup(ImGuiID id, const Palette& palette, float width, float radius);

// A caption in Onest 13/600 and `muted`, then 8 points of space.
void section_title(std::string_view text);

// The gear icon of `size` points centred on `centre`.
void paint_gear(ImDrawList& painter, ImU32 colour, ImVec2 centre, float size);

// The keyboard-focus ring: a 2-point `accent` outline lying outside the control's
// rectangle grown by 2 points, whose corners have `radius`.
void paint_focus_ring(ImDrawList& painter, ImVec2 min, ImVec2 max, float radius);

}  // namespace velmora::design
