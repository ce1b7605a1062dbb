// Test pictures and the expected result of drawing one: decoded 4:2:0 pictures
// with padded rows and pseudo-random samples, and a CPU model of the drawing
// (bilinear over the CPU conversion, opacity, premultiplied blending).
#pragma once

#include <cstdint>
#include <vector>

#include "app/media/frame.hpp"
#include "app/video_paint/nv12_paint.hpp"
#include "app/video_paint/video_painter.hpp"
#include "gui_rig.hpp"

namespace velmora::video_paint::testing {

struct PictureRecipe {
    media::frame::Layout layout = media::frame::Layout::Nv12;
    media::frame::Matrix matrix = media::frame::Matrix::Bt601;
    bool full_range = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t seed = 1;
};

// Every plane's rows carry a few bytes of padding, so row strides matter.
media::frame::Frame::Native make_picture(const PictureRecipe& recipe);

// The framebuffer expected after `image` is drawn over `picture` (points =
// pixels) clipped to `clip`, premultiplied by `opacity` and blended over
// `background`; in an sRGB target blending happens on linear values.
Pixels expected_frame(const media::frame::RgbaImage& image, int width, int height, Rect picture, Rect clip,
                      float opacity, Rgba8 background, nv12_paint::Target target);

// The largest difference of any byte of the two frames (255 on a size mismatch);
// `where` gets the first pixel with that difference.
int largest_difference(const Pixels& a, const Pixels& b, int* where_x = nullptr, int* where_y = nullptr);

}  // namespace velmora::video_paint::testing
