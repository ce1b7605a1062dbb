// The real player on a bare X session, as unattended screens run it: no window
// manager and no session bus. Full screen covers the screen and gives the window
// its place back; the keyboard follows the window in front; the open dialog
// fits the screen and keeps quiet; and the player leaves no bus, nor anything a
// bus started, running after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "screenshot.hpp"
#include "window_rig.hpp"

namespace velmora {
namespace {

using namespace window_rig;

// The whole screen of the program's X server.
Geometry screen() {
    Geometry whole{0, 0, 0, 0};
    std::istringstream(shell("xdotool getdisplaygeometry")) >> whole.width >> whole.height;
    return whole;
}

// The window's geometry once it is `wanted`, or the last one seen within `limit`.
Geometry geometry_once(const std::string& window, const Geometry& wanted, std::chrono::milliseconds limit) {
    Geometry seen = geometry(window);
    for (auto until = Clock::now() + limit; !(seen == wanted) && Clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        seen = geometry(window);
    }
    return seen;
}

// The server never resets: an earlier player may have named the atom, which
// stays without a window manager to set it on the root window.
void expect_no_window_manager() {
    const std::string check = shell("xprop -root _NET_SUPPORTING_WM_CHECK 2>&1");
    ASSERT_TRUE(check == "_NET_SUPPORTING_WM_CHECK:  no such atom on any window." ||
                check == "_NET_SUPPORTING_WM_CHECK:  not found.")
        << "the test's X server has a window manager: " << check;
}

// F and Escape lay the window over the whole screen and give it its place and
// size back, however often; a drag on the full-screen picture leaves it in
// place. Without a window manager SDL's full screen laid the picture out for the
// screen but left the window as it was, and neither key brought it back.
TEST_F(PlayerWindow, full_screen_without_a_window_manager_covers_the_screen_and_gives_the_window_back) {
    expect_no_window_manager();
    std::ofstream(scratch / "data" / "settings.json") << "{\"inserts\": []}";
    const fs::path errors = scratch / "errors.txt";
    Player player({VELMORA_PLAYER, (fs::path(VELMORA_CLIPS_DIR) / "red.mp4").string()},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string()}, {}, errors);
    const std::string window = find_window(player.pid(), "red.mp4", window_limit);
    ASSERT_FALSE(window.empty()) << "no window" << seen(errors);
    const Geometry windowed = geometry(window);
    const Geometry whole = screen();
    ASSERT_GT(whole.width, windowed.width);

    struct Step {
        const char* key;
        Geometry expected;
    };
    for (const Step& step : {Step{"f", whole}, Step{"Escape", windowed}, Step{"f", whole},
                             Step{"f", windowed}, Step{"f", whole}}) {
        SCOPED_TRACE(step.key);
        shell("xdotool windowfocus --sync " + window + " key " + step.key);
        EXPECT_EQ(text(geometry_once(window, step.expected, 5s)), text(step.expected));
    }
    shell("xdotool mousemove --window " + window +
          " 640 400 mousedown 1 sleep 0.2 mousemove_relative -- 10 6 sleep 0.3 "
          "mousemove_relative -- 50 30 sleep 0.2 mouseup 1");
    EXPECT_EQ(text(geometry(window)), text(whole)) << "a drag moved the full-screen window";
    shell("xdotool windowfocus --sync " + window + " key Escape");
    EXPECT_EQ(text(geometry_once(window, windowed, 5s)), text(windowed));

    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0)) << seen(errors);
}

// The window with the keyboard focus once it is `wanted`, or the last one seen
// within `limit` (empty for none).
std::string focus_once(const std::string& wanted, std::chrono::milliseconds limit) {
    std::string seen = shell("xdotool getwindowfocus 2>/dev/null");
    for (auto until = Clock::now() + limit; seen != wanted && Clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        seen = shell("xdotool getwindowfocus 2>/dev/null");
    }
    return seen;
}

bool inside(const Geometry& g, int x, int y) {
    return x >= g.x && y >= g.y && x < g.x + g.width && y < g.y + g.height;
}

// Nobody moves the focus but the player: each key goes where the X server has
// it, as a user's would. The settings window's closing left the keyboard to no
// window for the rest of the run, and a click on the picture did not bring it
// back; the open dialog never had it, so Escape went to the player behind it.
TEST_F(OwnX, without_a_window_manager_the_keyboard_follows_the_window_in_front) {
    expect_no_window_manager();
    std::ofstream(scratch / "data" / "settings.json") << "{\"inserts\": []}";
    const fs::path errors = scratch / "errors.txt";
    Player player({VELMORA_PLAYER, (fs::path(VELMORA_CLIPS_DIR) / "red.mp4").string()},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "NO_AT_BRIDGE=1"}, {}, errors);
    const std::string main = find_window(player.pid(), "red.mp4", window_limit);
    ASSERT_FALSE(main.empty()) << "no window" << seen(errors);
    const Geometry windowed = geometry(main);
    const Geometry whole = screen();
    // Each step waits for a frame, which a loaded machine's software renderer
    // has delayed by over 10 s beside the settings window.
    constexpr auto step_limit = 30s;
    const auto press = [](const std::string& keys) { shell("xdotool key " + keys); };
    // F lays the main window over the screen, Escape gives it back: it has the keyboard.
    const auto main_takes_keys = [&] {
        press("f");
        EXPECT_EQ(text(geometry_once(main, whole, step_limit)), text(whole))
            << "F did not reach the main window";
        press("Escape");
        EXPECT_EQ(text(geometry_once(main, windowed, step_limit)), text(windowed));
    };
    ASSERT_EQ(focus_once(main, step_limit), main) << "the first window has no keyboard";

    press("ctrl+comma");
    const std::string settings = find_window(player.pid(), "Налаштування", step_limit);
    ASSERT_FALSE(settings.empty()) << "no settings window" << seen(errors);
    EXPECT_EQ(focus_once(settings, step_limit), settings);
    press("Escape");
    EXPECT_EQ(focus_once(main, step_limit), main) << "closing the settings window left the keyboard to none";
    main_takes_keys();

    press("ctrl+comma");  // a window of its own for each opening
    const std::string reopened = find_window(player.pid(), "Налаштування", step_limit);
    ASSERT_FALSE(reopened.empty()) << "no settings window" << seen(errors);
    ASSERT_EQ(focus_once(reopened, step_limit), reopened);
    // A corner of the picture's upper half that the settings window leaves free.
    const Geometry over = geometry(reopened);
    int x = windowed.x + 20, y = windowed.y + 20;
    if (inside(over, x, y))
        x = windowed.x + windowed.width - 20;
    ASSERT_FALSE(inside(over, x, y)) << "the settings window covers the picture's upper corners";
    shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    EXPECT_EQ(focus_once(main, step_limit), main) << "a click on the picture did not give it the keyboard";
    main_takes_keys();

    press("ctrl+o");
    const std::string dialog = find_window(player.pid(), "Відкрити", step_limit);
    ASSERT_FALSE(dialog.empty()) << "no dialog" << seen(errors);
    EXPECT_EQ(focus_once(dialog, step_limit), dialog) << "the dialog has no keyboard";
    press("Escape");
    for (auto until = Clock::now() + step_limit;
         !shell("xdotool getwindowname " + dialog + " 2>/dev/null").empty() && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(shell("xdotool getwindowname " + dialog + " 2>/dev/null"), "") << "Escape left the dialog open";
    EXPECT_EQ(focus_once(main, step_limit), main) << "closing the dialog left the keyboard elsewhere";
    main_takes_keys();

    press("ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0)) << seen(errors);
}

// The processes running now whose environment holds `entry` ("NAME=value"),
// each as its id and command line.
std::vector<std::pair<pid_t, std::string>> processes_with(const std::string& entry) {
    const std::string wanted = std::string(1, '\0') + entry + '\0';
    std::vector<std::pair<pid_t, std::string>> found;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return std::isdigit(c) != 0; }))
            continue;
        const std::string environment = '\0' + read_file(process.path() / "environ");
        if (environment.find(wanted) == std::string::npos)
            continue;
        std::string command = read_file(process.path() / "cmdline");
        std::ranges::replace(command, '\0', ' ');
        found.emplace_back(std::stoi(name), command);
    }
    return found;
}

// With no session bus, GIO and SDL's libdbus each had dbus-launch start a bus
// for the display, and GTK's accessibility bridge had that bus start the
// accessibility daemons; all of them outlived the player. GTK's own chooser,
// sized for a taller screen, put its buttons below the screen's edge. Its
// settings, kept in the desktop's store, failed to reach the store's service on
// the missing bus and said so on standard error, line after line. The store
// itself is read without a bus: the user's light preference holds.
TEST_F(OwnX, on_a_bare_session_the_dialog_fits_the_screen_and_the_player_leaves_nothing_running) {
    expect_no_window_manager();
    // The user's store says light: written once through its service, on a bus of its own.
    const fs::path config = scratch / "config";
    shell("XDG_CONFIG_HOME=" + config.string() +
          " dbus-run-session -- env GSETTINGS_BACKEND=dconf gsettings set org.gnome.desktop.interface "
          "color-scheme prefer-light 2>/dev/null");
    ASSERT_TRUE(fs::exists(config / "dconf" / "user")) << "no settings store written";
    const std::string mark =
        "VELMORA_TEST_RUN=" + std::to_string(getpid()) + "-" + scratch.filename().string();
    fs::create_directories(scratch / "runtime");  // no bus socket in it
    std::ofstream(scratch / "data" / "settings.json") << "{\"inserts\": []}";
    const fs::path errors = scratch / "errors.txt";
    std::optional<int> exit_code;
    {
        Player player(
            {VELMORA_PLAYER},
            {"VELMORA_DATA_DIR=" + (scratch / "data").string(),
             "XDG_RUNTIME_DIR=" + (scratch / "runtime").string(), "XDG_CONFIG_HOME=" + config.string(), mark},
            {"DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE", "GSETTINGS_BACKEND"}, errors);
        const std::string window = find_window(player.pid(), "Velmora", window_limit);
        ASSERT_FALSE(window.empty()) << "no window" << seen(errors);
        shell("xdotool windowfocus --sync " + window + " key ctrl+o");
        const std::string dialog = find_window(player.pid(), "Відкрити", 20s);
        ASSERT_FALSE(dialog.empty()) << "no dialog" << seen(errors);
        const Geometry whole = screen();
        const auto inside = [&](const Geometry& g) {
            return g.x >= 0 && g.y >= 0 && g.x + g.width <= whole.width && g.y + g.height <= whole.height;
        };
        Geometry dialog_at = geometry(dialog);
        for (auto until = Clock::now() + 5s; !inside(dialog_at) && Clock::now() < until;) {
            std::this_thread::sleep_for(50ms);
            dialog_at = geometry(dialog);
        }
        EXPECT_TRUE(inside(dialog_at))
            << "the dialog at " << text(dialog_at) << " on a screen of " << text(whole);
        shell("xdotool windowfocus --sync " + dialog + " key Escape");
        for (auto until = Clock::now() + 10s;
             !shell("xdotool getwindowname " + dialog + " 2>/dev/null").empty() && Clock::now() < until;)
            std::this_thread::sleep_for(50ms);
        shell("xdotool windowfocus --sync " + window + " key ctrl+comma");
        const std::string settings = find_window(player.pid(), "Налаштування", 20s);
        ASSERT_FALSE(settings.empty()) << "no settings window" << seen(errors);
        const auto light = [&] {
            const auto shot = screenshot(settings, scratch);
            return shot && shot->grey(shot->width / 2, shot->height - 4) > 200;  // its background
        };
        bool was_light = light();
        for (auto until = Clock::now() + 10s; !was_light && Clock::now() < until; was_light = light())
            std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(was_light) << "the settings window ignores the user's light preference";
        // Beside the settings window, a loaded machine's software renderer has
        // taken over 10 s to reach the frame that reads the key.
        shell("xdotool windowfocus --sync " + window + " key ctrl+q");
        exit_code = player.wait_exit(exit_limit);
    }
    EXPECT_EQ(exit_code, std::optional<int>(0)) << seen(errors);
    EXPECT_EQ(read_file(errors).find("dconf"), std::string::npos) << seen(errors);

    // What the player started ends with it, at once or not at all.
    auto left = processes_with(mark);
    for (auto until = Clock::now() + 3s; !left.empty() && Clock::now() < until; left = processes_with(mark))
        std::this_thread::sleep_for(50ms);
    for (const auto& [pid, command] : left) {
        ADD_FAILURE() << "still running after the player ended: " << pid << " " << command;
        kill(pid, SIGTERM);
    }
}

}  // namespace
}  // namespace velmora
