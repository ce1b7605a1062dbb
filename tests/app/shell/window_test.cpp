// The real player under an X server: the open dialog, titles in any script, a
// second start, two players on one data folder, and a start without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/clock/clock.hpp"
#include "core/schedule/settings.hpp"
#include "window_rig.hpp"

namespace velmora {
namespace {

using namespace window_rig;

// The dialog belongs to the player's window and opens over its middle (it
// opened at the screen's corner, unrelated to the player). A path typed in its
// location bar and accepted with Return leaves no GTK complaint behind.
TEST_F(PlayerWindow, ctrl_o_opens_the_dialog_over_the_window_and_then_the_chosen_file) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    std::ofstream(scratch / "data" / "settings.json") << "{\"inserts\": []}";
    const fs::path errors = scratch / "errors.txt";
    Player player(
        {VELMORA_PLAYER},
        {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"}, {},
        errors);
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
    // The chooser, kept to the screen, lies on it.
    EXPECT_GE(dialog_at.y, 0);
    EXPECT_LE(dialog_at.y, middle_y);
    EXPECT_GE(dialog_at.y + dialog_at.height, middle_y);
    // A typed "/" opens the chooser's location bar with itself in it. The bar
    // completes names from folder listings that arrive at their own time, and a
    // completion landing between two keys can garble the path: until the file
    // opens, the path is typed again over whatever the bar holds.
    std::string title;
    for (auto until = Clock::now() + 30s; title != "red.mp4" && Clock::now() < until;) {
        if (shell("xdotool getwindowname " + dialog + " 2>/dev/null") == "Відкрити")
            shell("xdotool windowfocus --sync " + dialog + " key ctrl+a BackSpace type --delay 10 '" +
                  red.string() + "'; xdotool key Return");
        for (auto typed = Clock::now() + 3s; title != "red.mp4" && Clock::now() < typed;) {
            std::this_thread::sleep_for(100ms);
            title = shell("xdotool getwindowname " + window + " 2>/dev/null");
        }
    }
    EXPECT_EQ(title, "red.mp4");
    EXPECT_EQ(read_file(scratch / "data" / "recent.json"), "[\n  \"" + red.string() + "\"\n]");
    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0));
    EXPECT_EQ(read_file(errors).find("Gtk-CRITICAL"), std::string::npos) << seen(errors);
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
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0));
}

// Whether `upper` lies above `lower` among the screen's top windows (no window
// manager: the player's windows are children of the root).
bool stacked_above(const std::string& upper, const std::string& lower) {
    const std::string list = shell("xwininfo -root -children");  // top first
    const auto at = [&](const std::string& window) {
        return list.find(shell("printf 0x%x " + window) + " ");
    };
    return at(upper) != std::string::npos && at(lower) != std::string::npos && at(upper) < at(lower);
}

// On a desktop with a session bus, a second start without files brings the
// running player forward and ends (it ran a second, independent player).
TEST_F(PlayerWindow, a_second_start_without_files_brings_the_running_player_forward) {
    const fs::path socket = scratch / "bus";
    Player bus(
        {shell("command -v dbus-daemon"), "--session", "--nofork", "--address=unix:path=" + socket.string()},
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

    Player cover(
        {shell("command -v xmessage"), "-name", "cover", "-geometry", "1280x800+0+0", "another program"}, {});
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
    EXPECT_EQ(second.wait_exit(exit_limit), std::optional<int>(0));
    for (auto until = Clock::now() + 3s; !stacked_above(window, covering) && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(stacked_above(window, covering));

    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0));
}

// The names on the bus at `address`, in the order it lists them.
std::vector<std::string> bus_names(const std::string& address) {
    std::istringstream reply(
        shell("dbus-send --bus=" + address +
              " --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
              "org.freedesktop.DBus.ListNames 2>&1 | sed -n 's/^ *string \"\\(.*\\)\"$/\\1/p'"));
    std::vector<std::string> names;
    for (std::string name; std::getline(reply, name);)
        names.push_back(name);
    return names;
}

// A desktop's session bus around the tests: a player started through the rig
// never connects to it (it would hand its file to the desktop's own player),
// and asks a site on this machine for updates.
TEST_F(OwnX, a_started_player_never_reaches_the_session_bus_around_the_tests) {
    const fs::path socket = scratch / "outer-bus";
    Player bus(private_bus_command(socket), {});
    for (auto until = Clock::now() + 5s; !fs::exists(socket) && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(socket)) << "no outer bus";
    const std::string outer = "unix:path=" + socket.string();
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("DBUS_SESSION_BUS_ADDRESS", outer.c_str(), 1);
    Player player({VELMORA_PLAYER, (fs::path(VELMORA_CLIPS_DIR) / "red.mp4").string()},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string()});
    saved ? setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1) : unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string window = find_window(player.pid(), "red.mp4", 20s);
    ASSERT_FALSE(window.empty()) << "no window";

    // Unique names count up from :1.0 with each connection, this query's included.
    EXPECT_EQ(bus_names(outer), (std::vector<std::string>{"org.freedesktop.DBus", ":1.0"}));
    const std::string environment = read_file("/proc/" + std::to_string(player.pid()) + "/environ");
    EXPECT_NE(environment.find(std::string("\0VELMORA_UPDATE_BASE=http://127.0.0.1:", 38)),
              std::string::npos);
    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0));
}

// Two players on one data folder, with no session bus to hand over on: both
// play, but only the first fires the insert, and the second says why.
TEST_F(PlayerWindow, a_second_player_on_the_same_data_folder_fires_no_insert) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    constexpr std::uint32_t noon = 12 * 3600;
    auto settings = velmora_core::schedule::Settings::defaults();
    settings.inserts.push_back({tall, noon, true, false});
    std::ofstream(scratch / "data" / "settings.json", std::ios::binary) << settings.to_json();
    const std::vector<std::string> env{
        "VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory",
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
                        "; this one plays without inserts until it quits\n"),
              std::string::npos)
        << read_file(scratch / "second.err");
    EXPECT_EQ(read_file(scratch / "first.err").find("another player"), std::string::npos);
}

TEST_F(PlayerWindow, without_a_display_the_player_ends_with_code_1) {
    Player player({VELMORA_PLAYER}, {"VELMORA_DATA_DIR=" + (scratch / "data").string()},
                  {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    ASSERT_GT(player.pid(), 0);
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(1));
}

}  // namespace
}  // namespace velmora
