// The real player under an X server: dragging the picture moves the window
// with the pointer, and a double click sizes the window to the video.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "window_rig.hpp"

namespace velmora {
namespace {

using namespace window_rig;

// The red main video (160 × 90) in the player's window, moved off the screen's corner.
class PictureWindow : public OwnX {
protected:
    void SetUp() override {
        OwnX::SetUp();
        std::ofstream(scratch / "data" / "settings.json") << "{\"inserts\": []}";
        player.emplace(
            std::vector<std::string>{VELMORA_PLAYER, (fs::path(VELMORA_CLIPS_DIR) / "red.mp4").string()},
            std::vector<std::string>{"VELMORA_DATA_DIR=" + (scratch / "data").string()});
        window = find_window(player->pid(), "red.mp4", window_limit);
        ASSERT_FALSE(window.empty()) << "no window";
        shell("xdotool windowmove --sync " + window + " 100 100");
    }

    std::optional<Player> player;
    std::string window;
};

// Whether the window ends `by` away from where it was, once the pointer moved
// `by`; the pointer's button is down.
bool follows(const std::string& window, std::pair<int, int> by, std::chrono::milliseconds limit) {
    const auto [x, y] = position(window);
    shell("xdotool mousemove_relative -- " + std::to_string(by.first) + " " + std::to_string(by.second));
    const std::pair<int, int> expected{x + by.first, y + by.second};
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(50ms))
        if (position(window) == expected)
            return true;
    return false;
}

// From the moment a press on the picture becomes a drag (a few points of
// travel), the window moves with the pointer, step by step, until the release.
TEST_F(PictureWindow, dragging_the_picture_moves_the_window_with_the_pointer) {
    shell("xdotool mousemove --window " + window + " 480 300 mousedown 1 mousemove_relative -- 10 6");
    // The drag begins at the first frame that sees the travel: the first step the
    // window follows shows it has.
    bool begun = false;
    for (auto until = Clock::now() + 15s; !begun && Clock::now() < until;)
        begun = follows(window, {4, 2}, 1s);
    ASSERT_TRUE(begun) << "the window never followed the pointer";
    EXPECT_TRUE(follows(window, {60, 40}, 3s));
    EXPECT_TRUE(follows(window, {40, 20}, 3s));
    EXPECT_TRUE(follows(window, {-30, -10}, 3s));
    shell("xdotool mouseup 1");
}

// A double click on the picture sizes the window to the video's own pixels
// (160 × 90, held at the window's 420 × 280 minimum).
TEST_F(PictureWindow, a_double_click_sizes_the_window_to_the_video) {
    ASSERT_EQ(shell("xdotool getwindowgeometry " + window).find("Geometry: 420x280"), std::string::npos);
    shell("xdotool mousemove --window " + window + " 300 300 click --repeat 2 --delay 90 1");
    std::string geometry;
    for (auto until = Clock::now() + 5s;
         geometry.find("420x280") == std::string::npos && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        geometry = shell("xdotool getwindowgeometry " + window);
    }
    EXPECT_NE(geometry.find("Geometry: 420x280"), std::string::npos) << geometry;
}

}  // namespace
}  // namespace velmora
