// Clicks on the picture of the real player under an X server, driven with
// xdotool while a counter video plays: a double click sizes the window to the
// video and never pauses, a single click pauses only once the double-click
// interval has passed, and a press that becomes a drag never clicks. Whether the
// video plays is read from the counter picture the window shows, over time.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window_rig.hpp"

namespace velmora {
namespace {

using namespace window_rig;

// Counter pictures as tests/media/make-clips.sh makes them: 160 × 96, a white
// guard band in rows 0–15, then ten 16-pixel stripes spelling the picture's
// index in binary (white 1, black 0), most significant bit on the left.
constexpr int counter_width = 160, counter_height = 96, counter_bits = 10;
constexpr int counter_rate = 25;        // pictures a second
constexpr int counter_pictures = 1000;  // 40 s, far longer than the scenario plays

// Writes the counter video (H.264 in MP4) to `path`.
void make_counter(const fs::path& path) {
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
std::optional<int> shown_index(const std::string& window, const fs::path& scratch) {
    const auto file = scratch / "shot.ppm";
    shell("import -window " + window + " -depth 8 ppm:" + file.string() + " 2>/dev/null");
    const std::string image = read_file(file);
    int width = 0, height = 0, depth = 0, header = 0;
    if (std::sscanf(image.c_str(), "P6 %d %d %d%n", &width, &height, &depth, &header) != 3 || depth != 255 ||
        image.size() != std::size_t(header + 1) + std::size_t(width) * height * 3)
        return std::nullopt;
    const double scale = std::min(double(width) / counter_width, double(height) / counter_height);
    const double left = (width - counter_width * scale) / 2, top = (height - counter_height * scale) / 2;
    // Grey level at a point of the picture, in picture pixels.
    auto grey = [&](double x, double y) {
        const auto px = static_cast<int>(left + x * scale), py = static_cast<int>(top + y * scale);
        const auto* rgb = reinterpret_cast<const unsigned char*>(image.data()) + header + 1 +
                          (std::size_t(py) * width + px) * 3;
        return (rgb[0] + rgb[1] + rgb[2]) / 3;
    };
    if (grey(80, 12) < 180)  // below the title strip in every window size used here
        return std::nullopt;
    int index = 0;
    for (int k = 0; k < counter_bits; ++k) {
        // Two rows must agree, so that nothing drawn over the picture passes for a bit.
        const int upper = grey(16 * k + 8, 40), lower = grey(16 * k + 8, 80);
        const bool white = upper > 180 && lower > 180, black = upper < 75 && lower < 75;
        if (!white && !black)
            return std::nullopt;
        index = index * 2 + (white ? 1 : 0);
    }
    return index;
}

class PlayerClicks : public OwnX {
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

    // Double-clicks the middle of the 960 × 540 window; `stalled`: with the
    // player stopped meanwhile, so that all four button events reach it in one
    // batch, as they do when a frame takes longer than the double click. The
    // window takes the video's size (160 × 96, held at the window's 420 × 280
    // minimum), and the video still plays once a click would have paused it.
    void double_click_sizes_without_pausing(pid_t player, bool stalled) {
        SCOPED_TRACE(stalled ? "double click while the player is busy" : "double click");
        shell("xdotool windowsize --sync " + window + " 960 540");
        ASSERT_TRUE(read_index(5s)) << "no counter picture at 960 × 540";  // the player took the size
        if (stalled)
            kill(player, SIGSTOP);
        shell("xdotool mousemove --window " + window + " 480 300 click --repeat 2 --delay 90 1");
        if (stalled)
            kill(player, SIGCONT);
        const auto clicked = Clock::now();  // the player has both presses, or gets them now
        std::string geometry = shell("xdotool getwindowgeometry " + window);
        for (auto until = Clock::now() + 5s;
             geometry.find("Geometry: 420x280") == std::string::npos && Clock::now() < until;) {
            std::this_thread::sleep_for(100ms);
            geometry = shell("xdotool getwindowgeometry " + window);
        }
        EXPECT_NE(geometry.find("Geometry: 420x280"), std::string::npos) << geometry;
        std::this_thread::sleep_until(clicked + 1500ms);
        EXPECT_TRUE(advancing(5s)) << "the double click paused the video";
    }

    fs::path counter;
    std::string window;
};

TEST_F(PlayerClicks, a_double_click_never_pauses_a_click_pauses_after_the_interval_and_a_drag_never_clicks) {
    // Without the hint SDL counts double clicks within 500 ms, and so do the player's clicks.
    Player player({VELMORA_PLAYER, counter.string()},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory"},
                  {"SDL_MOUSE_DOUBLE_CLICK_TIME"});
    ASSERT_GT(player.pid(), 0);
    window = first_window(player.pid(), 10s);
    ASSERT_FALSE(window.empty()) << "no window";
    ASSERT_TRUE(read_index(20s)) << "no counter picture";
    shell("xdotool windowfocus --sync " + window + " key space");
    ASSERT_TRUE(advancing(5s)) << "Space did not start the video";

    // The first click of a double click never pauses, also when the player
    // gets both clicks at once.
    double_click_sizes_without_pausing(player.pid(), false);
    double_click_sizes_without_pausing(player.pid(), true);

    // A single click pauses, but only once 500 ms (12.5 pictures) have passed
    // since the press: counted from a picture seen before the click, the video
    // stops at least 8 pictures further on. A pause at the click itself stops
    // it within the few pictures between that look and the press.
    const auto before = read_index(5s);
    ASSERT_TRUE(before);
    shell("xdotool mousemove --window " + window + " 210 160 click 1");
    const auto stopped = stopped_at(1s, 8s);
    ASSERT_TRUE(stopped) << "a click did not pause the video";
    EXPECT_GE(*stopped - *before, 8) << "paused before the double-click interval passed: picture " << *before
                                     << " before the click, stopped at " << *stopped;

    // A press that becomes a drag moves the window and never clicks.
    shell("xdotool windowfocus --sync " + window + " key space");
    ASSERT_TRUE(advancing(5s)) << "Space did not start the video again";
    const auto start = position(window);
    shell("xdotool mousemove --window " + window +
          " 210 160 mousedown 1 sleep 0.2 mousemove_relative -- 10 6 sleep 0.3 "
          "mousemove_relative -- 50 30 sleep 0.2 mouseup 1");
    const auto released = Clock::now();
    EXPECT_NE(position(window), start) << "the press did not become a drag";
    std::this_thread::sleep_until(released + 1500ms);
    EXPECT_TRUE(advancing(5s)) << "the drag paused the video";

    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(5s), std::optional<int>(0));
}

}  // namespace
}  // namespace velmora
