// The central panel's arithmetic: where a picture goes in the panel, the
// letterbox bars around an insert, the picture area in pixels, and the window
// size that shows a video at its own pixel size. Pure functions, in GUI points
// unless said otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/host/host.hpp"
#include "core/schedule/settings.hpp"

namespace velmora::app {

struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    friend bool operator==(const Box&, const Box&) = default;
};

// A w × h pixel picture scaled into `panel` (to fit inside, or with Fill to
// cover it) and centred; the panel itself when w or h is 0.
Box place_picture(const Box& panel, std::uint32_t w, std::uint32_t h, velmora_core::schedule::InsertFit fit);

// The four bars around `picture` clamped to `panel`, in drawing order: top,
// bottom, left, right. A picture that covers the panel leaves them empty.
std::array<Box, 4> letterbox(const Box& panel, const Box& picture);

// The picture area in pixels: each side times the points-to-pixels factor,
// truncated; negative and not-a-number give 0, too large the largest value.
std::pair<std::uint64_t, std::uint64_t> area_pixels(float width, float height, float pixels_per_point);

// The inner size that shows a w × h pixel video at its own pixel size, shrunk to
// 95 % of the monitor (never enlarged); none when there is nothing to size.
std::optional<host::SetInnerSize> actual_size_for(std::uint32_t w, std::uint32_t h, float pixels_per_point,
                                                  const std::optional<std::pair<float, float>>& monitor);

}  // namespace velmora::app
