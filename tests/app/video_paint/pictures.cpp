/*
 * Produces repeatable input pictures and computes on the CPU which bytes a draw of them should
 * leave behind. The samples come from a generator seeded by the recipe, so equal recipes give
 * equal pictures. The expected frame starts from an image already converted to RGBA, is worked out
 * pixel by pixel in doubles and is rounded once, at the end. The comparison then reduces two
 * frames to one number that a test can hold against its tolerance.
 */
#include "pictures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace velmora::video_paint::testing {

using media::frame::Layout;

namespace {

constexpr std::uint32_t padding = 6;

struct Storage {
    std::array<std::vector<std::uint8_t>, 3> planes;
};

// A linear congruential step, wrapping modulo 2^32. The top byte is returned because the low bits
// of such a generator repeat after short periods.
std::uint8_t next_byte(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
}

double linear_from_gamma(double s) {
    return s < 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}
double gamma_from_linear(double l) {
    return l < 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

// Rounds halves up, so 0.5 gives floor(128.0) = 128, and clamps what falls outside 0 to 255 before
// the cast.
std::uint8_t to_byte(double unit) {
    return static_cast<std::uint8_t>(std::clamp(std::floor(unit * 255.0 + 0.5), 0.0, 255.0));
}

}  // namespace

media::frame::Frame::Native make_picture(const PictureRecipe& recipe) {
    auto storage = std::make_shared<Storage>();
    auto picture = std::make_shared<media::frame::NativePicture>();
    picture->width = recipe.width;
    picture->height = recipe.height;
    picture->layout = recipe.layout;
    picture->matrix = recipe.matrix;
    picture->full_range = recipe.full_range;
    // Odd sizes round up, so the last column and row still have chroma: 31 × 17 gets chroma planes
    // of 16 × 9.
    const std::uint32_t cw = (recipe.width + 1) / 2;
    const std::uint32_t ch = (recipe.height + 1) / 2;
    const bool nv12 = recipe.layout == Layout::Nv12;
    const std::array<std::uint32_t, 3> widths{recipe.width, cw, cw};
    const std::array<std::uint32_t, 3> heights{recipe.height, ch, ch};
    const std::array<std::uint32_t, 3> row_bytes{recipe.width, nv12 ? cw * 2 : cw, cw};
    std::uint32_t state = recipe.seed;
    for (int plane = 0; plane < (nv12 ? 2 : 3); ++plane) {
        const std::uint32_t stride = row_bytes[plane] + padding;
        auto& bytes = storage->planes[plane];
        bytes.resize(std::size_t{stride} * heights[plane]);
        // The padding gets random bytes too, so a reader that ignores the stride picks up noise.
        std::generate(bytes.begin(), bytes.end(), [&] { return next_byte(state); });
        picture->planes[plane] = bytes.data();
        picture->strides[plane] = static_cast<std::int32_t>(stride);
        picture->plane_widths[plane] = widths[plane];
        picture->plane_heights[plane] = heights[plane];
    }
    // The plane pointers point into storage, which has to live as long as the picture does.
    picture->keep_alive = storage;
    return picture;
}

Pixels expected_frame(const media::frame::RgbaImage& image, int width, int height, Rect picture, Rect clip,
                      float opacity, Rgba8 background, nv12_paint::Target target) {
    Pixels out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    // The part of the picture inside both the clip and the framebuffer. An empty clip leaves no
    // pixel to draw, and the image is then not read at all.
    const Rect visible{
        {std::max({picture.min.x, clip.min.x, 0.0f}), std::max({picture.min.y, clip.min.y, 0.0f})},
        {std::min({picture.max.x, clip.max.x, float(width)}),
         std::min({picture.max.y, clip.max.y, float(height)})}};
    const double pw = picture.max.x - picture.min.x;
    const double ph = picture.max.y - picture.min.y;
    const auto texel = [&](int x, int y, int channel) {
        x = std::clamp(x, 0, int(image.width) - 1);
        y = std::clamp(y, 0, int(image.height) - 1);
        return double(image.pixels[(std::size_t(y) * image.width + x) * 4 + channel]);
    };
    const double bg[4] = {background.r / 255.0, background.g / 255.0, background.b / 255.0,
                          background.a / 255.0};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = out.bytes.data() + (std::size_t(y) * width + x) * 4;
            const double cx = x + 0.5;
            const double cy = y + 0.5;
            if (cx < visible.min.x || cx >= visible.max.x || cy < visible.min.y || cy >= visible.max.y) {
                pixel[0] = background.r, pixel[1] = background.g, pixel[2] = background.b,
                pixel[3] = background.a;
                continue;
            }
            // Texel centres lie at half units, hence the - 0.5. For 31 texels drawn from x = 3 to
            // 34, pixel 3 gives 0.5 / 31 * 31 - 0.5 = 0, which is texel 0 alone.
            const double ax = (cx - picture.min.x) / pw * image.width - 0.5;
            const double ay = (cy - picture.min.y) / ph * image.height - 0.5;
            const int bx = int(std::floor(ax));
            const int by = int(std::floor(ay));
            const double fx = ax - bx;
            const double fy = ay - by;
            for (int c = 0; c < 3; ++c) {
                const double top = texel(bx, by, c) * (1 - fx) + texel(bx + 1, by, c) * fx;
                const double bottom = texel(bx, by + 1, c) * (1 - fx) + texel(bx + 1, by + 1, c) * fx;
                // Opacity is applied to the encoded value, before the sRGB branch turns it linear.
                // In the gamma branch, 200 at opacity 128 / 255 over 40 gives 100.4 + 19.9, stored
                // as 120.
                const double source = (top * (1 - fy) + bottom * fy) / 255.0 * opacity;
                pixel[c] = target == nv12_paint::Target::Srgb
                               ? to_byte(gamma_from_linear(linear_from_gamma(source) +
                                                           linear_from_gamma(bg[c]) * (1 - opacity)))
                               : to_byte(source + bg[c] * (1 - opacity));
            }
            pixel[3] = to_byte(opacity * (1 - bg[3]) + bg[3]);
        }
    }
    return out;
}

// The where pointers are left unwritten when the frames are equal or their sizes differ.
int largest_difference(const Pixels& a, const Pixels& b, int* where_x, int* where_y) {
    if (a.width != b.width || a.height != b.height || a.bytes.size() != b.bytes.size())
        return 255;
    int largest = 0;
    for (std::size_t i = 0; i < a.bytes.size(); ++i) {
        const int difference = std::abs(int(a.bytes[i]) - int(b.bytes[i]));
        if (difference > largest) {
            largest = difference;
            if (where_x != nullptr)
                *where_x = int(i / 4 % a.width);
            if (where_y != nullptr)
                *where_y = int(i / 4 / a.width);
        }
    }
    return largest;
}

}  // namespace velmora::video_paint::testing
