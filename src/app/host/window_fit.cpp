/*
 * Clamps a window's size between a reduced minimum and the usable area, then centres it or shifts
 * it to fit; both placements share fitted_size, and nothing is kept between calls.
 */
#include "app/host/window_fit.hpp"

#include <algorithm>

namespace velmora::host {
namespace {

// minimum_inside has already capped the lower bounds at the usable size, so std::clamp's low bound
// cannot exceed its high one.
Size fitted_size(Size wanted, Size minimum, Rect usable) {
    const Size least = minimum_inside(minimum, usable);
    return {std::clamp(wanted.width, least.width, std::max(usable.width, 0)),
            std::clamp(wanted.height, least.height, std::max(usable.height, 0))};
}

// `at` moved the least so that `length` from it lies within `from` and `from + span`.
int kept_within(int at, int length, int from, int span) {
    // With 1920 usable from 0, a 400 wide window at 1800 moves to 1520.
    return std::clamp(at, from, from + std::max(span - length, 0));
}

}  // namespace

Size minimum_inside(Size minimum, Rect usable) {
    return {std::clamp(minimum.width, 0, std::max(usable.width, 0)),
            std::clamp(minimum.height, 0, std::max(usable.height, 0))};
}

Rect fit_inside(Size wanted, Size minimum, Rect usable) {
    const Size size = fitted_size(wanted, minimum, usable);
    return {usable.x + (usable.width - size.width) / 2, usable.y + (usable.height - size.height) / 2,
            size.width, size.height};
}

Rect keep_inside(Rect wanted, Size minimum, Rect usable) {
    const Size size = fitted_size({wanted.width, wanted.height}, minimum, usable);
    return {kept_within(wanted.x, size.width, usable.x, usable.width),
            kept_within(wanted.y, size.height, usable.y, usable.height), size.width, size.height};
}

}  // namespace velmora::host
