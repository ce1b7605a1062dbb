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

#include "counter_clip.hpp"

namespace velmora {
namespace {

using namespace window_rig;

class PlayerClicks : public CounterPlayer {
protected:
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
    // it within the few pictures between that look and the press. The click
    // lands clear of the playback bar's buttons at the bottom.
    const auto before = read_index(5s);
    ASSERT_TRUE(before);
    shell("xdotool mousemove --window " + window + " 210 100 click 1");
    const auto stopped = stopped_at(1s, 8s);
    ASSERT_TRUE(stopped) << "a click did not pause the video";
    EXPECT_GE(*stopped - *before, 8) << "paused before the double-click interval passed: picture " << *before
                                     << " before the click, stopped at " << *stopped;

    // A press that becomes a drag moves the window and never clicks.
    shell("xdotool windowfocus --sync " + window + " key space");
    ASSERT_TRUE(advancing(5s)) << "Space did not start the video again";
    const auto start = position(window);
    shell("xdotool mousemove --window " + window +
          " 210 100 mousedown 1 sleep 0.2 mousemove_relative -- 10 6 sleep 0.3 "
          "mousemove_relative -- 50 30 sleep 0.2 mouseup 1");
    const auto released = Clock::now();
    EXPECT_NE(position(window), start) << "the press did not become a drag";
    std::this_thread::sleep_until(released + 1500ms);
    EXPECT_TRUE(advancing(5s)) << "the drag paused the video";

    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0));
}

}  // namespace
}  // namespace velmora
