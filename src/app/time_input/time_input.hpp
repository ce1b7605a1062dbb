// The clock-time field of an insert row: hours, minutes and seconds edited one
// part at a time from the keyboard (digits, separators, arrows with wrap,
// Backspace and Delete, Tab between parts, a pasted time, Enter or Escape to
// finish). It edits seconds after midnight in place and writes the value back
// every frame while it has focus. Main thread only, inside a Dear ImGui frame.
#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/design/controls.hpp"
#include "app/host/typed.hpp"

namespace velmora::time_input {

// The largest hours, minutes and seconds.
inline constexpr std::array<std::uint32_t, 3> PART_LIMITS{23, 59, 59};

// The field's size, points.
inline constexpr float kWidth = 104;
inline constexpr float kHeight = 36;

// The editing state, kept in the GUI's memory under the field's id while it
// has focus.
struct Edit {
    std::size_t segment = 0;               // 0 hours, 1 minutes, 2 seconds
    std::array<std::uint32_t, 3> parts{};  // as being edited
    bool pending = false;                  // one digit typed; a second completes the part
    friend bool operator==(const Edit&, const Edit&) = default;
};

// The parts of `value` taken modulo one day, editing `segment`, nothing pending.
Edit edit_of(std::uint32_t value, std::size_t segment = 0);
// hours × 3600 + minutes × 60 + seconds.
std::uint32_t value_of(const Edit& edit);

// How an event asks the field to end its editing.
enum class Exit : std::uint8_t {
    None,
    Next,      // Tab from the seconds: focus the next widget
    Previous,  // Shift+Tab from the hours: focus the previous widget
    Finish,    // Enter or Escape: drop the focus
};

// Applies one event to `edit`; the exit it asks for, None when it asks none.
Exit apply(Edit& edit, const host::Typed& event);

// The field of `id` at the layout cursor, bound to `value` (seconds after
// midnight). `typed` is what the window received this frame, in order. The
// response is `changed` when `value` differs from what it was before the call,
// `focused` while the field holds the focus, and `animating` when it wants the
// next frame at once (its focus moves on).
design::Response show(std::span<const host::Typed> typed, ImGuiID id, std::uint32_t& value);

// Tab and Shift+Tab that no field took move the keyboard focus to the next or
// previous widget of the current window; a field they land on takes the focus
// (on its seconds when they came backwards). For windows whose toolkit tabbing
// is off (io.KeyMap[ImGuiKey_Tab] = -1): the toolkit would lose a Tab pressed
// and released between two frames. Tab stops are the toolkit's Inputable
// items, so such a window marks all its widgets Inputable (ImGui::PushItemFlag);
// only the time field reacts to being tabbed to. Call it inside the window,
// before its first widget.
void tab_focus(std::span<const host::Typed> typed);

}  // namespace velmora::time_input
