// A copy of an MP4 clip whose first track is flagged as turned a quarter
// clockwise, as cameras flag pictures taken upright.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace velmora::testing {

// The clip given must have one track, its video.
inline void flag_quarter_turn(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::string bytes = read_file(from);
    const auto box = bytes.find("tkhd");
    ASSERT_NE(box, std::string::npos);
    // After the version and flags: times, track id, reserved, duration (4 bytes
    // each, 8 in version 1 for the times and duration), reserved 8, layer,
    // group, volume and reserved 2 each.
    const bool wide = bytes[box + 4] == 1;
    const std::size_t matrix = box + 8 + (wide ? 32 : 20) + 8 + 8;
    // Rows (a b u), (c d v), (x y w), big-endian; 16.16 fixed point but u, v
    // and w, which are 2.30. A turn is a b c d = 0 1 -1 0 with the last column
    // 0 0 1: demuxers ignore a matrix whose w is not 1.
    const std::uint32_t turn[9] = {0, 0x00010000, 0, 0xffff0000, 0, 0, 0, 0, 0x40000000};
    for (std::size_t k = 0; k < 9; ++k) {
        for (std::size_t byte = 0; byte < 4; ++byte) {
            bytes[matrix + 4 * k + byte] = static_cast<char>((turn[k] >> (24 - 8 * byte)) & 0xff);
        }
    }
    std::ofstream(to, std::ios::binary) << bytes;
}

}  // namespace velmora::testing
