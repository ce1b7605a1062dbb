// A screenshot of one X window, taken with ImageMagick's import, and its pixels.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "window_rig.hpp"

namespace velmora::window_rig {

struct Screenshot {
    int width = 0;
    int height = 0;
    std::string bytes;  // the PPM file
    std::size_t header = 0;

    // The red, green and blue values at (x, y); black outside the picture.
    std::array<int, 3> rgb(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return {0, 0, 0};
        const auto* p =
            reinterpret_cast<const unsigned char*>(bytes.data()) + header + (std::size_t(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }
    int grey(int x, int y) const {
        const auto c = rgb(x, y);
        return (c[0] + c[1] + c[2]) / 3;
    }
};

// The window's content now; none when it cannot be read.
inline std::optional<Screenshot> screenshot(const std::string& window, const fs::path& scratch) {
    const auto file = scratch / "shot.ppm";
    shell("import -window " + window + " -depth 8 ppm:" + file.string() + " 2>/dev/null");
    Screenshot shot;
    shot.bytes = read_file(file);
    int depth = 0, header = 0;
    if (std::sscanf(shot.bytes.c_str(), "P6 %d %d %d%n", &shot.width, &shot.height, &depth, &header) != 3 ||
        depth != 255 ||
        shot.bytes.size() != std::size_t(header + 1) + std::size_t(shot.width) * shot.height * 3)
        return std::nullopt;
    shot.header = std::size_t(header + 1);
    return shot;
}

}  // namespace velmora::window_rig
