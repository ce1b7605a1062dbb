/*
 * Rounds an opacity to a step and swaps it into the shared atomic LAST to detect a change.
 */
#include "app/host/caption.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::chrome::window_buttons {

std::uint32_t step_of(float alpha) {
    // Clamping would let a NaN through, and converting it to an integer is undefined.
    if (std::isnan(alpha))
        return 0;
    return static_cast<std::uint32_t>(std::round(std::clamp(alpha, 0.0f, 1.0f) * 50.0f));
}

bool apply(float alpha) {
    auto step = step_of(alpha);
    return LAST.exchange(step) != step;
}

}  // namespace velmora::chrome::window_buttons
