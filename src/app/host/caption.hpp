// The fade of the window's own buttons with the playback controls. The window
// manager draws the decorations on Linux, so only the step bookkeeping remains:
// the buttons would be touched only when the step changes, never every frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace velmora::chrome::window_buttons {

// The step last applied, 0..50; the largest value before the first call.
inline std::atomic<std::uint32_t> LAST{std::numeric_limits<std::uint32_t>::max()};

// The opacity as one of 51 steps: clamped to [0, 1], times 50, rounded half away
// from zero; not-a-number gives 0.
std::uint32_t step_of(float alpha);

// Records the step of `alpha` in LAST; true when it differs from the step before.
bool apply(float alpha);

}  // namespace velmora::chrome::window_buttons
