// The screens of the real player under an X server, driven with xdotool: the
// playback bar shows on pointer activity and fades after 2 s, dragging its scrub
// track seeks, the picture's right-click menu pauses and quits, and the home
// screen shows its plates and recent files and opens the one clicked.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "counter_clip.hpp"

namespace velmora {
namespace {

using namespace window_rig;

// In the 960 × 540 window the bar spans x 252..708 with its top at y 413.
constexpr int bar_left = 252, bar_top = 413;
constexpr int scrub_y = bar_top + 73;
constexpr int scrub_left = bar_left + 66, scrub_width = 456 - 132;

// The video itself shows at a spot of the bar between its rows: counter
// stripes are pure black or white there, the bar's panel over them is neither.
bool bar_shown(const std::string& window, const fs::path& scratch) {
    const auto shot = screenshot(window, scratch);
    if (!shot)
        return false;
    const int grey = shot->grey(600, bar_top + 50);
    return grey > 40 && grey < 200;
}

class PlayerScreens : public CounterPlayer {
protected:
    void move(int x, int y) {
        shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
    }

    // Right-clicks at (x, y) and chooses the menu's row `row` of `rows` (the rows
    // of a main video: 11 text rows 30 high and 3 separators 9 high).
    void choose(int x, int y, int offset) {
        move(x, y);
        shell("xdotool click 3 sleep 0.4");
        const auto shot = screenshot(window, scratch);
        ASSERT_TRUE(shot);
        const auto panel = shot->rgb(x + 40, y + 3);  // the menu's frame, inside its top margin
        EXPECT_NEAR(panel[0], 0x1c, 6);
        EXPECT_NEAR(panel[1], 0x1d, 6);
        EXPECT_NEAR(panel[2], 0x21, 6);
        move(x + 130, y + 6 + offset);
        shell("xdotool sleep 0.2 click 1");
    }
};

TEST_F(PlayerScreens, the_bar_fades_its_scrub_seeks_and_the_menu_pauses_and_quits) {
    Player player({VELMORA_PLAYER, counter.string()},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory"});
    ASSERT_GT(player.pid(), 0);
    window = first_window(player.pid(), 10s);
    ASSERT_FALSE(window.empty()) << "no window";
    ASSERT_TRUE(read_index(20s)) << "no counter picture";
    shell("xdotool windowsize --sync " + window + " 960 540 windowfocus --sync " + window + " key space");
    ASSERT_TRUE(advancing(5s)) << "Space did not start the video";

    // Pointer activity over the picture shows the bar; 2 s without it fade it out.
    move(480, 200);
    move(490, 210);
    const auto moved = Clock::now();
    std::this_thread::sleep_until(moved + 400ms);  // past its 0.2 s fade-in
    EXPECT_TRUE(bar_shown(window, scratch)) << "no bar after the pointer moved";
    std::this_thread::sleep_until(moved + 1500ms);
    EXPECT_TRUE(bar_shown(window, scratch)) << "the bar went before 2 s";
    std::this_thread::sleep_until(moved + 2800ms);
    EXPECT_FALSE(bar_shown(window, scratch)) << "the bar stayed after 2 s without activity";

    // Dragging the scrub track to its middle seeks to 20 s (picture 500), and the
    // video plays on from there.
    const auto before = read_index(5s);
    ASSERT_TRUE(before);
    ASSERT_LT(*before, 300);
    const std::string track_y = std::to_string(scrub_y);
    shell("xdotool mousemove --window " + window + " " + std::to_string(scrub_left + 20) + " " + track_y +
          " sleep 0.3 mousedown 1 sleep 0.2 mousemove --window " + window + " " +
          std::to_string(scrub_left + 40) + " " + track_y + " sleep 0.2 mousemove --window " + window + " " +
          std::to_string(scrub_left + scrub_width / 2) + " " + track_y + " sleep 0.3 mouseup 1");
    const auto after = read_index(5s);
    ASSERT_TRUE(after);
    EXPECT_GE(*after, 495);
    EXPECT_LT(*after, 620);
    EXPECT_TRUE(advancing(5s)) << "the video did not play on after the scrub";

    // The menu's first row pauses the playing video.
    choose(300, 150, 15);
    EXPECT_TRUE(stopped_at(1s, 8s)) << "choosing the first row did not pause the video";

    // Its last row quits with exit code 0.
    choose(300, 150, 11 * 30 + 3 * 9 - 15);
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0));
}

// How many pixels of text (light grey or white) lie in the rectangle.
int text_pixels(const Screenshot& shot, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            count += shot.grey(x, y) > 170 ? 1 : 0;
    return count;
}

TEST_F(OwnX, the_home_screen_shows_its_plates_and_recent_files_and_a_line_opens_its_file) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    const fs::path first = scratch / "перший.mp4", second = scratch / "другий.mp4";
    fs::copy_file(red, first);
    fs::copy_file(red, second);
    std::ofstream(scratch / "data" / "recent.json")
        << "[\"" + first.string() + "\", \"" + second.string() + "\"]";
    Player player({VELMORA_PLAYER},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory"});
    ASSERT_GT(player.pid(), 0);
    const std::string window = find_window(player.pid(), "Velmora", 10s);
    ASSERT_FALSE(window.empty()) << "no window";
    shell("xdotool windowsize --sync " + window + " 960 540 mousemove --window " + window +
          " 100 500 sleep 0.5");

    // The open plate, left of its label, once the first frame is on screen (a
    // slow start under a sanitizer on a busy machine takes several seconds).
    std::optional<Screenshot> shot;
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        shot = screenshot(window, scratch);
        if (shot && shot->width == 960 && shot->rgb(390, 230)[0] > 100)
            break;
    }
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, 960);
    const auto plate = shot->rgb(390, 230);
    EXPECT_NEAR(plate[0], 0xd9, 8);
    EXPECT_NEAR(plate[1], 0x77, 8);
    EXPECT_NEAR(plate[2], 0x57, 8);
    const auto settings = shot->rgb(960 - 184, 34);  // the settings plate, left of its gear
    EXPECT_NEAR(settings[0], 0x1c, 6);
    EXPECT_NEAR(settings[1], 0x1d, 6);
    EXPECT_NEAR(settings[2], 0x21, 6);
    // Two recent lines below the open plate; the third slot stays empty.
    EXPECT_GT(text_pixels(*shot, 340, 292, 620, 324), 20);
    EXPECT_GT(text_pixels(*shot, 340, 326, 620, 358), 20);
    EXPECT_EQ(text_pixels(*shot, 340, 360, 620, 392), 0);

    shell("xdotool mousemove --window " + window + " 420 342 sleep 0.3 click 1");
    std::string title;
    for (auto until = Clock::now() + 10s; title != "другий.mp4" && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        title = shell("xdotool getwindowname " + window + " 2>/dev/null");
    }
    EXPECT_EQ(title, "другий.mp4");
    EXPECT_EQ(read_file(scratch / "data" / "recent.json"),
              "[\n  \"" + second.string() + "\",\n  \"" + first.string() + "\"\n]");
    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0));
}

}  // namespace
}  // namespace velmora
