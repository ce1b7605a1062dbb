// A counter video for the real player's window tests: each picture spells its
// own index in binary, so a screenshot tells which picture the window shows and
// whether the video moves on. The stripes are read above the playback bar.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "screenshot.hpp"
#include "window_rig.hpp"

namespace velmora::window_rig {

// Counter pictures as tests/media/make-clips.sh makes them: 160 × 96, a white
// guard band in rows 0–15, then ten 16-pixel stripes spelling the picture's
// index in binary (white 1, black 0), most significant bit on the left.
constexpr int counter_width = 160, counter_height = 96, counter_bits = 10;
constexpr int counter_rate = 25;        // pictures a second
constexpr int counter_pictures = 1000;  // 40 s, far longer than the scenario plays

// Writes the counter video (H.264 in MP4) to `path`.
inline void make_counter(const fs::path& path) {
    const std::string command =
        "gst-launch-1.0 -q -e fdsrc fd=0 ! rawvideoparse width=160 height=96 format=i420 framerate=" +
        std::to_string(counter_rate) +
        "/1 ! x264enc speed-preset=ultrafast key-int-max=50 ! h264parse ! mp4mux ! filesink location=" +
        path.string();
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr)
        return;
    std::vector<unsigned char> picture(counter_width * counter_height * 3 / 2, 128);  // neutral chroma
    for (int index = 0; index < counter_pictures; ++index) {
        for (int y = 0; y < counter_height; ++y) {
            for (int x = 0; x < counter_width; ++x) {
                const bool bit = (index >> (counter_bits - 1 - x / 16)) & 1;
                picture[y * counter_width + x] = y < 16 || bit ? 235 : 16;
            }
        }
        std::fwrite(picture.data(), 1, picture.size(), pipe);
    }
    pclose(pipe);
}

// The index of the counter picture the window shows; none while it shows none.
// The picture is fitted into the window, so its place follows the window's size.
inline std::optional<int> shown_index(const std::string& window, const fs::path& scratch) {
    const auto shot = screenshot(window, scratch);
    if (!shot)
        return std::nullopt;
    const double scale = std::min(double(shot->width) / counter_width, double(shot->height) / counter_height);
    const double left = (shot->width - counter_width * scale) / 2;
    const double top = (shot->height - counter_height * scale) / 2;
    // Grey level at a point of the picture, in picture pixels.
    auto grey = [&](double x, double y) {
        return shot->grey(static_cast<int>(left + x * scale), static_cast<int>(top + y * scale));
    };
    if (grey(80, 12) < 180)  // below the title strip in every window size used here
        return std::nullopt;
    int index = 0;
    for (int k = 0; k < counter_bits; ++k) {
        // Two rows must agree, so that nothing drawn over the picture passes for a
        // bit. Both lie in the picture's upper half, above the playback bar in
        // every window size used here.
        const int upper = grey(16 * k + 8, 24), lower = grey(16 * k + 8, 48);
        const bool white = upper > 180 && lower > 180, black = upper < 75 && lower < 75;
        if (!white && !black)
            return std::nullopt;
        index = index * 2 + (white ? 1 : 0);
    }
    return index;
}

// A test with the counter video made in its scratch folder; `window` is the
// player's window once the test has found it.
class CounterPlayer : public OwnX {
protected:
    void SetUp() override {
        OwnX::SetUp();
        if (HasFatalFailure())
            return;
        counter = scratch / "counter.mp4";
        make_counter(counter);
        ASSERT_TRUE(fs::exists(counter));
    }

    // The counter picture shown now; none when the window shows none within `limit`.
    std::optional<int> read_index(std::chrono::milliseconds limit) {
        for (auto until = Clock::now() + limit; Clock::now() < until;) {
            if (auto index = shown_index(window, scratch))
                return index;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // True when the window moves on from the picture it shows now within `limit`.
    bool advancing(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        const auto first = read_index(limit);
        while (first && Clock::now() < until) {
            if (auto index = shown_index(window, scratch); index && *index > *first)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The picture the window keeps showing for `hold` (a playing counter changes
    // 25 times a second); none when it is still moving after `limit`.
    std::optional<int> stopped_at(std::chrono::milliseconds hold, std::chrono::milliseconds limit) {
        std::optional<int> seen;
        Clock::time_point since;
        for (auto until = Clock::now() + limit; Clock::now() < until;) {
            const auto at = Clock::now();
            const auto index = shown_index(window, scratch);
            if (!index)
                continue;
            if (index != seen) {
                seen = index;
                since = at;
            } else if (at - since >= hold) {
                return seen;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    fs::path counter;
    std::string window;
};

}  // namespace velmora::window_rig
