// The real player under an X server: a main video, a scheduled insert of another
// shape that falls due a few seconds after start (the clock shifted by
// VELMORA_CLOCK_OFFSET), the window's pictures and title over time, dragging and
// double-clicking the picture, the files in the data folder, Ctrl+Q, the open
// dialog, and a start without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/clock/clock.hpp"
#include "core/schedule/settings.hpp"
#include "window_rig.hpp"

namespace velmora {
namespace {

using namespace window_rig;

enum class Seen { Red, Blue, Other };

struct Shot {
    Seen seen = Seen::Other;
    std::string title;
};

bool near(const unsigned char* rgb, int r, int g, int b) {
    return std::abs(rgb[0] - r) < 48 && std::abs(rgb[1] - g) < 48 && std::abs(rgb[2] - b) < 48;
}

// The window's picture: the red main video (centre and side red), or the blue
// portrait insert fitted with its side bars over it (centre blue, side black).
Shot look(const std::string& window, const fs::path& scratch) {
    Shot shot;
    shot.title = shell("xdotool getwindowname " + window + " 2>/dev/null");
    auto raw = scratch / "shot.rgb";
    shell("import -window " + window + " -depth 8 rgb:" + raw.string() + " 2>/dev/null");
    auto pixels = read_file(raw);
    if (pixels.size() != 960u * 540u * 3u)
        return shot;
    auto at = [&](int x, int y) {
        return reinterpret_cast<const unsigned char*>(pixels.data()) + (y * 960 + x) * 3;
    };
    if (near(at(480, 300), 255, 0, 0) && near(at(60, 300), 255, 0, 0))
        shot.seen = Seen::Red;
    else if (near(at(480, 300), 0, 0, 255) && near(at(60, 300), 0, 0, 0))
        shot.seen = Seen::Blue;
    return shot;
}

class PlayerWindow : public OwnX {
protected:
    void SetUp() override {
        OwnX::SetUp();
        if (HasFatalFailure())
            return;
        // An insert of portrait shape, so the fitted insert leaves side bars.
        tall = scratch / "blue-tall.mp4";
        shell(
            "gst-launch-1.0 -q videotestsrc pattern=blue num-buffers=100 "
            "! video/x-raw,format=I420,width=90,height=160,framerate=25/1 ! x264enc ! h264parse ! mp4mux "
            "! filesink location=" +
            tall.string());
        ASSERT_TRUE(fs::exists(tall));
    }

    fs::path tall;
};

TEST_F(PlayerWindow, the_insert_covers_the_main_video_on_time_and_hands_back) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    ASSERT_TRUE(fs::exists(red));

    // The insert at 12:00:00; the player's clock starts ten seconds before it, so
    // that a loaded machine's slow start still shows the main video first.
    constexpr std::uint32_t noon = 12 * 3600;
    auto settings = velmora_core::schedule::Settings::defaults();
    settings.inserts.push_back({tall, noon, true, false});
    const auto settings_text = settings.to_json();
    std::ofstream(scratch / "data" / "settings.json", std::ios::binary) << settings_text;
    const double offset = noon - 10.0 - clock::now().secs;
    const auto started = Clock::now();

    Player player({VELMORA_PLAYER, red.string()},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory",
                   "VELMORA_CLOCK_OFFSET=" + std::to_string(offset)});
    ASSERT_GT(player.pid(), 0);
    const std::string window = first_window(player.pid(), 10s);
    ASSERT_FALSE(window.empty()) << "no window";

    // What the window shows, every few hundred milliseconds, until the main video
    // is back (its title too) after the insert.
    struct Run {
        Seen seen;
        std::vector<std::string> titles;  // as read before each picture, repeats dropped
        Clock::duration at;               // when it was first seen, from the start
    };
    std::vector<Run> runs;  // fades (neither red nor blue) left out
    auto back = [&] {
        return runs.size() >= 3 && runs.back().seen == Seen::Red && runs.back().titles.back() == "red.mp4";
    };
    // The run ends about sixteen seconds after the start; a loaded machine under the sanitizers
    // may need far longer to hand back, and a healthy one ends the loop early.
    for (auto until = Clock::now() + 45s; Clock::now() < until && !back();) {
        auto shot = look(window, scratch);
        if (shot.seen == Seen::Other)
            continue;
        if (runs.empty() || runs.back().seen != shot.seen)
            runs.push_back({shot.seen, {shot.title}, Clock::now() - started});
        else if (runs.back().titles.back() != shot.title)
            runs.back().titles.push_back(shot.title);
        std::this_thread::sleep_for(100ms);
    }
    // Red first (titled by the main video), then the insert with its bars (titled
    // by the insert), then red again, titled by the main video once the run ends.
    // A title is read just before its picture, so a run may begin with the title
    // of the one before.
    std::string seen_order;
    for (const auto& run : runs)
        seen_order += std::string(run.seen == Seen::Red ? "red@" : "blue@") +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(run.at).count()) + "ms ";
    ASSERT_EQ(runs.size(), 3u) << seen_order;
    EXPECT_EQ(runs[0].seen, Seen::Red);
    EXPECT_TRUE(std::ranges::count(runs[0].titles, "red.mp4")) << runs[0].titles.front();
    EXPECT_EQ(runs[1].seen, Seen::Blue);
    // Due 10 s after start; fully shown once most of its 1 s fade-in has passed.
    EXPECT_GT(runs[1].at, 10s);
    EXPECT_LT(runs[1].at, 12500ms);
    EXPECT_EQ(runs[1].titles, std::vector<std::string>{"blue-tall.mp4"});
    EXPECT_EQ(runs[2].seen, Seen::Red);
    EXPECT_EQ(runs[2].titles.back(), "red.mp4");

    // Dragging the picture moves the window with the pointer from the moment the
    // drag is recognised (a few points of travel).
    shell("xdotool mousemove --window " + window +
          " 480 300 mousedown 1 sleep 0.2 mousemove_relative -- 10 6 "
          "sleep 0.3");
    auto [x0, y0] = position(window);
    shell("xdotool mousemove_relative -- 60 40 sleep 0.2 mousemove_relative -- 40 20 sleep 0.2 mouseup 1");
    std::this_thread::sleep_for(300ms);
    auto [x1, y1] = position(window);
    EXPECT_EQ(x1 - x0, 100);
    EXPECT_EQ(y1 - y0, 60);

    // A double click on the picture sizes the window to the video's own pixels
    // (160 × 90, held at the window's 420 × 280 minimum).
    shell("xdotool mousemove --window " + window + " 300 300 click --repeat 2 --delay 90 1");
    std::string geometry;
    for (auto until = Clock::now() + 3s;
         geometry.find("420x280") == std::string::npos && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        geometry = shell("xdotool getwindowgeometry " + window);
    }
    EXPECT_NE(geometry.find("Geometry: 420x280"), std::string::npos) << geometry;

    // The data folder: the command-line file remembered, the settings left as they were.
    EXPECT_EQ(read_file(scratch / "data" / "recent.json"), "[\n  \"" + red.string() + "\"\n]");
    EXPECT_EQ(read_file(scratch / "data" / "settings.json"), settings_text);

    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(5s), std::optional<int>(0));
}

// The dialog belongs to the player's window and opens over its middle (it
// opened at the screen's corner, unrelated to the player).
TEST_F(PlayerWindow, ctrl_o_opens_the_dialog_over_the_window_and_then_the_chosen_file) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    std::ofstream(scratch / "data" / "settings.json") << "{\"inserts\": []}";
    Player player({VELMORA_PLAYER}, {"VELMORA_DATA_DIR=" + (scratch / "data").string(),
                                     "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"});
    ASSERT_GT(player.pid(), 0);
    auto window = find_window(player.pid(), "Velmora", 10s);
    ASSERT_FALSE(window.empty()) << "no window";
    shell("xdotool windowmove --sync " + window + " 160 130");  // the screen's middle
    shell("xdotool windowfocus --sync " + window + " key ctrl+o");
    auto dialog = find_window(player.pid(), "Відкрити", 20s);
    ASSERT_FALSE(dialog.empty()) << "no dialog";
    EXPECT_EQ(shell("xprop -id " + dialog + " WM_TRANSIENT_FOR | sed 's/.*# //'"),
              shell("printf 0x%x " + window));
    const Geometry player_at = geometry(window);
    const int middle_x = player_at.x + player_at.width / 2, middle_y = player_at.y + player_at.height / 2;
    Geometry dialog_at;
    for (auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        dialog_at = geometry(dialog);
        if (std::abs(dialog_at.x + dialog_at.width / 2 - middle_x) <= 2)
            break;
    }
    EXPECT_NEAR(dialog_at.x + dialog_at.width / 2, middle_x, 2);
    // Taller than the screen here, GTK's chooser keeps its top on the screen.
    EXPECT_GE(dialog_at.y, 0);
    EXPECT_LE(dialog_at.y, middle_y);
    EXPECT_GE(dialog_at.y + dialog_at.height, middle_y);
    shell("xdotool windowfocus --sync " + dialog + " key ctrl+l sleep 0.3 type --delay 10 '" + red.string() +
          "'");
    std::this_thread::sleep_for(500ms);
    shell("xdotool key Return");
    std::string title;
    for (auto until = Clock::now() + 10s; title != "red.mp4" && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        title = shell("xdotool getwindowname " + window + " 2>/dev/null");
    }
    EXPECT_EQ(title, "red.mp4");
    EXPECT_EQ(read_file(scratch / "data" / "recent.json"), "[\n  \"" + red.string() + "\"\n]");
    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(5s), std::optional<int>(0));
}

// Any UTF-8 file name titles the window, whatever the locale around the player
// (none here): in the C locale Xlib left _NET_WM_NAME at "Velmora" and garbled
// WM_NAME.
TEST_F(PlayerWindow, a_file_name_in_any_script_titles_the_window) {
    const std::string name = "Зима – літо — 2.mp4";
    fs::copy_file(fs::path(VELMORA_CLIPS_DIR) / "red.mp4", scratch / name);
    std::ofstream(scratch / "data" / "settings.json") << "{\"inserts\": []}";
    Player player({VELMORA_PLAYER, (scratch / name).string()},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory"},
                  {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"});
    ASSERT_GT(player.pid(), 0);
    const std::string window = first_window(player.pid(), 10s);
    ASSERT_FALSE(window.empty()) << "no window";
    const std::string expected = "_NET_WM_NAME = \"" + name + "\"";
    std::string seen;
    for (auto until = Clock::now() + 20s; seen != expected && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        seen = shell("LC_ALL=C.UTF-8 xprop -notype -id " + window + " _NET_WM_NAME 2>/dev/null");
    }
    EXPECT_EQ(seen, expected);
    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(5s), std::optional<int>(0));
}

// Whether `upper` lies above `lower` among the screen's top windows (no window
// manager: the player's windows are children of the root).
bool stacked_above(const std::string& upper, const std::string& lower) {
    const std::string list = shell("xwininfo -root -children");  // top first
    const auto at = [&](const std::string& window) { return list.find(shell("printf 0x%x " + window) + " "); };
    return at(upper) != std::string::npos && at(lower) != std::string::npos && at(upper) < at(lower);
}

// On a desktop with a session bus, a second start without files brings the
// running player forward and ends (it ran a second, independent player).
TEST_F(PlayerWindow, a_second_start_without_files_brings_the_running_player_forward) {
    const fs::path socket = scratch / "bus";
    Player bus({shell("command -v dbus-daemon"), "--session", "--nofork", "--address=unix:path=" + socket.string()},
               {});
    for (auto until = Clock::now() + 5s; !fs::exists(socket) && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(socket)) << "no session bus";
    std::ofstream(scratch / "data" / "settings.json") << "{\"inserts\": []}";
    const std::vector<std::string> env{"VELMORA_DATA_DIR=" + (scratch / "data").string(),
                                       "GSETTINGS_BACKEND=memory",
                                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string()};
    Player player({VELMORA_PLAYER}, env);
    const std::string window = find_window(player.pid(), "Velmora", 10s);
    ASSERT_FALSE(window.empty()) << "no window";

    Player cover({shell("command -v xmessage"), "-name", "cover", "-geometry", "1280x800+0+0", "another program"},
                 {});
    std::string covering;
    for (auto until = Clock::now() + 5s; covering.empty() && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        covering = shell("xdotool search --classname '^cover$' 2>/dev/null | head -n 1");
    }
    ASSERT_FALSE(covering.empty()) << "no covering window";
    for (auto until = Clock::now() + 5s; !stacked_above(covering, window) && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(stacked_above(covering, window));

    Player second({VELMORA_PLAYER}, env);
    EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0));
    for (auto until = Clock::now() + 3s; !stacked_above(window, covering) && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(stacked_above(window, covering));

    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(5s), std::optional<int>(0));
}

// Two players on one data folder, with no session bus to hand over on: both
// play, but only the first fires the insert, and the second says why.
TEST_F(PlayerWindow, a_second_player_on_the_same_data_folder_fires_no_insert) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    constexpr std::uint32_t noon = 12 * 3600;
    auto settings = velmora_core::schedule::Settings::defaults();
    settings.inserts.push_back({tall, noon, true, false});
    std::ofstream(scratch / "data" / "settings.json", std::ios::binary) << settings.to_json();
    const std::vector<std::string> env{"VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory",
                                       "XDG_RUNTIME_DIR=" + scratch.string(),
                                       "VELMORA_CLOCK_OFFSET=" + std::to_string(noon - 20.0 - clock::now().secs)};
    // Time enough for two players to start one after the other on a loaded machine.
    const auto due = Clock::now() + 20s;

    Player first({VELMORA_PLAYER, red.string()}, env, {"DBUS_SESSION_BUS_ADDRESS"}, scratch / "first.err");
    const std::string first_window_id = first_window(first.pid(), 15s);
    Player second({VELMORA_PLAYER, red.string()}, env, {"DBUS_SESSION_BUS_ADDRESS"}, scratch / "second.err");
    const std::string second_window_id = first_window(second.pid(), 15s);
    ASSERT_FALSE(first_window_id.empty());
    ASSERT_FALSE(second_window_id.empty());
    ASSERT_LT(Clock::now(), due) << "both windows must be up before the insert's time";

    bool first_fired = false, second_fired = false;
    while (Clock::now() < due + 5s && !(first_fired && Clock::now() > due + 3s)) {
        first_fired = first_fired || shell("xdotool getwindowname " + first_window_id) == "blue-tall.mp4";
        second_fired = second_fired || shell("xdotool getwindowname " + second_window_id) == "blue-tall.mp4";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(first_fired);
    EXPECT_FALSE(second_fired);
    EXPECT_NE(read_file(scratch / "second.err")
                  .find("velmora: another player runs the schedule of " + (scratch / "data").string() +
                        "; this one plays without inserts\n"),
              std::string::npos)
        << read_file(scratch / "second.err");
    EXPECT_EQ(read_file(scratch / "first.err").find("another player"), std::string::npos);
}

TEST_F(PlayerWindow, without_a_display_the_player_ends_with_code_1) {
    Player player({VELMORA_PLAYER}, {"VELMORA_DATA_DIR=" + (scratch / "data").string()},
                  {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    ASSERT_GT(player.pid(), 0);
    EXPECT_EQ(player.wait_exit(10s), std::optional<int>(1));
}

}  // namespace
}  // namespace velmora
