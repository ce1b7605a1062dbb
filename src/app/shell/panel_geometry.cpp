/*
 * Fits pictures and windows into rectangles with plain float arithmetic, keeping no state between
 * calls. Boxes are corner pairs with y growing downwards. A box from place_picture may reach
 * outside the panel, which letterbox allows for by clamping it first.
 */
#include "app/shell/panel_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::app {

Box place_picture(const Box& panel, std::uint32_t w, std::uint32_t h, velmora_core::schedule::InsertFit fit) {
    if (w == 0 || h == 0)
        return panel;
    float W = panel.width(), H = panel.height();
    float fw = static_cast<float>(w), fh = static_cast<float>(h);
    float sx = W / fw, sy = H / fh;
    // For 1920 × 1080 in a 960 × 600 panel the ratios are 0.5 and about 0.556: fitting takes 0.5
    // and gives 960 × 540, Fill takes 0.556 and overflows the width.
    float scale = fit == velmora_core::schedule::InsertFit::Fill ? std::max(sx, sy) : std::min(sx, sy);
    if (std::isnan(scale))
        scale = sx;
    float pw = fw * scale, ph = fh * scale;
    float cx = (panel.x0 + panel.x1) / 2, cy = (panel.y0 + panel.y1) / 2;
    return {cx - pw / 2, cy - ph / 2, cx + pw / 2, cy + ph / 2};
}

std::array<Box, 4> letterbox(const Box& panel, const Box& picture) {
    // Clamping keeps every bar from turning inside out. The side bars span only top to bottom, so
    // no corner is painted twice.
    float left = std::max(picture.x0, panel.x0), top = std::max(picture.y0, panel.y0);
    float right = std::min(picture.x1, panel.x1), bottom = std::min(picture.y1, panel.y1);
    return {{{panel.x0, panel.y0, panel.x1, top},
             {panel.x0, bottom, panel.x1, panel.y1},
             {panel.x0, top, left, bottom},
             {right, top, panel.x1, bottom}}};
}

namespace {
std::uint64_t to_pixels(float value) {
    if (!(value > 0))
        return 0;  // negative and not-a-number
    // The bound is 2^64, which a float holds exactly; converting a value that large to the integer
    // type would be undefined.
    if (value >= 18446744073709551616.0f)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}
}  // namespace

std::pair<std::uint64_t, std::uint64_t> area_pixels(float width, float height, float pixels_per_point) {
    return {to_pixels(width * pixels_per_point), to_pixels(height * pixels_per_point)};
}

std::optional<host::SetInnerSize> actual_size_for(std::uint32_t w, std::uint32_t h, float pixels_per_point,
                                                  const std::optional<std::pair<float, float>>& monitor) {
    // The negated test also turns away a not-a-number factor, before the divisions below.
    if (w == 0 || h == 0 || !(pixels_per_point > 0))
        return std::nullopt;
    float width = static_cast<float>(w) / pixels_per_point, height = static_cast<float>(h) / pixels_per_point;
    float scale = 1.0f;
    // 3840 × 2160 at factor 2 is 1920 × 1080 points; a 1440 × 900 monitor allows min(0.7125, 0.79,
    // 1), giving 1368 × 769.5.
    if (monitor)
        scale = std::min({0.95f * monitor->first / width, 0.95f * monitor->second / height, 1.0f});
    return host::SetInnerSize{width * scale, height * scale};
}

}  // namespace velmora::app
