// Thumbnails: the time rule, and real decodes of the test clips, reading the
// picture index the counter clips carry in their pixels.
#include "app/preview/decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace velmora::preview {
namespace {

TEST(MiddleTime, TakesTheMiddleButNeverThePictureAfterTheLast) {
    struct Case {
        double start, length, rate, want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.0, 10.0, 25.0, 5.0},
        // 0.05 s at 25 fps: one picture period (0.04 s) before the end.
        {0.0, 0.05, 25.0, 0.01},
        {2.0, 10.0, 25.0, 7.0},
        {0.0, 0.0, 25.0, 0.0},
        // Shorter than one picture: its start.
        {1.0, 0.02, 30.0, 1.0},
        // Unknown rates count as 30 pictures per second.
        {0.0, 0.05, 0.0, 0.05 - 1.0 / 30.0},
        {0.0, 0.05, 1.0, 0.05 - 1.0 / 30.0},
        {0.0, inf, 25.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(middle_time(c.start, c.length, c.rate), c.want, 1e-12)
            << c.start << " + " << c.length << " at " << c.rate;
    }
}

struct Rgb {
    int r, g, b;
};

Rgb pixel(const media::frame::RgbaImage& image, double x, double y) {
    const auto at = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
    EXPECT_EQ(image.pixels[at + 3], 255);
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// The index a counter picture spells (see tests/media/make-clips.sh).
std::optional<int> index_of(const media::frame::RgbaImage& image) {
    auto at = [&](double x160, double y96) {
        return pixel(image, x160 * image.width / 160.0, y96 * image.height / 96.0).r;
    };
    if (at(80, 8) < 180) {
        return std::nullopt;
    }
    int index = 0;
    for (int k = 0; k < 10; ++k) {
        index = index * 2 + (at(16.0 * k + 8, 56) > 128 ? 1 : 0);
    }
    return index;
}

TEST(DecodeMiddle, GivesTheMiddlePictureScaledToFit) {
    struct Case {
        const char* file;
        bool picture;
        std::uint32_t width, height;
        int index;  // -1: a solid red picture
    };
    const Case cases[] = {
        {"count-25.mp4", true, 160, 96, 50},   // 4 s: 2 s in
        {"count-24.mp4", true, 160, 96, 36},   // 3 s: 1.5 s in
        {"hd-709.mp4", true, 320, 180, 25},    // scaled down from 1920 × 1080
        {"odd-size.mp4", true, 198, 110, 25},  // fits already: kept as it is
        // Nothing decodes at its middle: the second try takes its start.
        {"cut-short.mp4", true, 160, 96, 0},
        {"red.mp4", true, 160, 90, -1},
        // Read as full range, the stored samples are red, not a dull one.
        {"full-range.mkv", true, 160, 90, -1},
        {"sound-only.mp4", false, 0, 0, 0},
        {"missing.mp4", false, 0, 0, 0},
        {"not-media.mp4", false, 0, 0, 0},
        {"zeroed.mp4", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto picture = decode_middle(std::filesystem::path(VELMORA_CLIPS_DIR) / c.file);
        ASSERT_EQ(picture.has_value(), c.picture);
        if (!c.picture) {
            continue;
        }
        ASSERT_TRUE(picture->is_rgba());
        const media::frame::RgbaImage& image = **picture->rgba();
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        ASSERT_EQ(image.pixels.size(), std::size_t{c.width} * c.height * 4);
        if (c.index >= 0) {
            EXPECT_EQ(index_of(image), c.index);
        } else {
            const Rgb centre = pixel(image, c.width / 2.0, c.height / 2.0);
            EXPECT_GT(centre.r, 235);
            EXPECT_LT(centre.g, 20);
            EXPECT_LT(centre.b, 20);
        }
    }
}

}  // namespace
}  // namespace velmora::preview
