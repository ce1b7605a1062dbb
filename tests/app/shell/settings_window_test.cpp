// The settings window of the real player under an X server, driven with
// xdotool: Ctrl+, opens it; an insert is added, its time typed and its file
// chosen in the real file dialog; its thumbnail shows; Escape closes it.
// settings.json then holds the insert, and it fires over the main video at its
// time without a restart (the clock shifted by VELMORA_CLOCK_OFFSET).
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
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
using velmora_core::schedule::Settings;

// The colour at (x, y) of a window, none when it cannot be read.
std::optional<std::array<int, 3>> colour_at(const std::string& window, int x, int y,
                                            const fs::path& scratch) {
    const auto file = scratch / "shot.ppm";
    shell("import -window " + window + " -depth 8 ppm:" + file.string() + " 2>/dev/null");
    const std::string image = read_file(file);
    int width = 0, height = 0, depth = 0, header = 0;
    if (std::sscanf(image.c_str(), "P6 %d %d %d%n", &width, &height, &depth, &header) != 3 || depth != 255 ||
        x >= width || y >= height ||
        image.size() != std::size_t(header + 1) + std::size_t(width) * height * 3)
        return std::nullopt;
    const auto* rgb =
        reinterpret_cast<const unsigned char*>(image.data()) + header + 1 + (std::size_t(y) * width + x) * 3;
    return std::array<int, 3>{rgb[0], rgb[1], rgb[2]};
}

bool blue(const std::optional<std::array<int, 3>>& colour) {
    return colour && (*colour)[0] < 48 && (*colour)[1] < 48 && (*colour)[2] > 200;
}

// The fill of cards, buttons and popups (#1c1d21), and the window's background (#121316).
bool panel(const std::optional<std::array<int, 3>>& colour) {
    return colour && *colour == std::array<int, 3>{0x1c, 0x1d, 0x21};
}
bool background(const std::optional<std::array<int, 3>>& colour) {
    return colour && *colour == std::array<int, 3>{0x12, 0x13, 0x16};
}

// Waits until the colour at (x, y) of the window passes `test`, at most `limit`.
template <class Test>
bool shows(const std::string& window, int x, int y, Test test, const fs::path& scratch,
           std::chrono::milliseconds limit = 10s) {
    std::optional<std::array<int, 3>> seen;
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        seen = colour_at(window, x, y, scratch);
        if (test(seen))
            return true;
    }
    ADD_FAILURE() << "at " << x << ", " << y << " the window shows "
                  << (seen ? std::to_string((*seen)[0]) + " " + std::to_string((*seen)[1]) + " " +
                                 std::to_string((*seen)[2])
                           : std::string("nothing readable"));
    return false;
}

// Where things are in the 780 × 640 settings window (24-point margin, cards
// with 16-point margins, rows of 106), with one insert row.
constexpr int add_x = 104, add_y_empty = 131;  // "Додати вставку" below the empty list
constexpr int add_left = 34;                   // left of its label
constexpr int add_y_one_row = 181;             // the button below one insert row
constexpr int hours_x = 108, row_y = 98;       // the hours of the first row's time field
constexpr int source_x = 300;  // its source select; "Свій файл…" is the popup's second row
constexpr int own_file_y = 167;
constexpr int thumb_x = 554;  // the thumbnail's centre

class SettingsWindow : public OwnX {};

TEST_F(SettingsWindow, an_insert_made_in_it_is_saved_and_fires_without_a_restart) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    const fs::path blue_clip = fs::path(VELMORA_CLIPS_DIR) / "blue.mp4";
    ASSERT_TRUE(fs::exists(red));
    std::ofstream(scratch / "data" / "settings.json") << "{\"inserts\": []}";

    // The insert goes to 12:00:00; the player's clock starts 35 s before it.
    constexpr std::uint32_t noon = 12 * 3600;
    constexpr auto lead = std::chrono::seconds(35);
    const double offset = noon - double(lead.count()) - clock::now().secs;
    const auto started = Clock::now();
    Player player({VELMORA_PLAYER, red.string()},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory",
                   "NO_AT_BRIDGE=1", "VELMORA_CLOCK_OFFSET=" + std::to_string(offset)});
    ASSERT_GT(player.pid(), 0);
    const std::string main = first_window(player.pid(), 20s);
    ASSERT_FALSE(main.empty()) << "no window";

    shell("xdotool windowfocus --sync " + main + " key ctrl+comma");
    const std::string settings = find_window(player.pid(), "Налаштування", 10s);
    ASSERT_FALSE(settings.empty()) << "no settings window";
    auto click = [&](int x, int y) {
        shell("xdotool mousemove --window " + settings + " " + std::to_string(x) + " " + std::to_string(y) +
              " click 1 sleep 0.2");
    };
    // Each step waits for what the previous one shows, however slow the machine.
    ASSERT_TRUE(shows(settings, add_left, add_y_empty, panel, scratch, 30s));  // its first picture
    click(add_x, add_y_empty);
    ASSERT_TRUE(shows(settings, add_left, add_y_one_row, panel, scratch)) << "no insert row";
    click(hours_x, row_y);
    shell("xdotool windowfocus --sync " + settings + " type --delay 80 120000");
    const auto written = [&] {
        return read_file(scratch / "data" / "settings.json").find("\"time\": 43200") != std::string::npos;
    };
    for (auto until = Clock::now() + 10s; !written() && Clock::now() < until;)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(written()) << read_file(scratch / "data" / "settings.json");
    ASSERT_TRUE(shows(settings, source_x, own_file_y, background, scratch));
    click(source_x, row_y);
    ASSERT_TRUE(shows(settings, source_x, own_file_y, std::not_fn(background), scratch)) << "no popup";
    click(source_x, own_file_y);
    const std::string dialog = find_window(player.pid(), "Відео для вставки", 10s);
    ASSERT_FALSE(dialog.empty()) << "no file dialog";
    shell("xdotool windowfocus --sync " + dialog + " key ctrl+l sleep 0.3 type --delay 10 '" +
          blue_clip.string() + "'");
    std::this_thread::sleep_for(500ms);
    shell("xdotool key Return");

    // The thumbnail of the chosen file beside the row.
    bool thumbnail = false;
    for (auto until = Clock::now() + 10s; !thumbnail && Clock::now() < until;
         std::this_thread::sleep_for(200ms))
        thumbnail = blue(colour_at(settings, thumb_x, row_y, scratch));
    EXPECT_TRUE(thumbnail);

    shell("xdotool windowfocus --sync " + settings + " key Escape");
    std::string gone = settings;
    for (auto until = Clock::now() + 5s; !gone.empty() && Clock::now() < until;
         std::this_thread::sleep_for(100ms))
        gone = shell("xdotool search --pid " + std::to_string(player.pid()) +
                     " --name . 2>/dev/null | grep -x " + settings);
    EXPECT_TRUE(gone.empty()) << "the settings window stayed";
    ASSERT_LT(Clock::now() - started, lead - 3s) << "too slow to set the insert up before its time";

    auto saved = Settings::defaults();
    saved.inserts = {{blue_clip, noon, true, false}};
    EXPECT_EQ(read_file(scratch / "data" / "settings.json"), saved.to_json());

    // The insert covers the main video at its time, faded in within a second.
    // A shot is taken somewhere between its request and its answer, which a
    // loaded machine holds over a second apart: blue answered before the time
    // was early, and no blue in a shot requested after the second and a half
    // was late.
    std::optional<Clock::duration> covered, last_uncovered;  // answered, requested; since the start
    for (auto until = started + lead + 6s; !covered && Clock::now() < until;
         std::this_thread::sleep_for(100ms)) {
        const auto asked = Clock::now() - started;
        const auto colour = colour_at(main, 480, 300, scratch);
        if (blue(colour))
            covered = Clock::now() - started;
        else if (colour)
            last_uncovered = asked;
    }
    ASSERT_TRUE(covered) << "the insert never showed";
    EXPECT_GT(*covered, lead);
    EXPECT_LT(last_uncovered.value_or(0s), lead + 2500ms);

    shell("xdotool windowfocus --sync " + main + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0));
}

// Grown by the window manager's border or by xdotool, the window drew its next
// picture at its old size: the part gained showed the windows behind it (here
// the main window's red video) and the content shifted, until the next input.
// Each size change is drawn whole at once: the settings window's background
// shows in its margins gained, over the main window and the bare screen.
TEST_F(SettingsWindow, growing_it_draws_the_part_gained_at_once) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    ASSERT_TRUE(fs::exists(red));
    std::ofstream(scratch / "data" / "settings.json") << "{\"inserts\": []}";
    const fs::path errors = scratch / "stderr.txt";
    Player player({VELMORA_PLAYER, red.string()},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "NO_AT_BRIDGE=1"}, {}, errors);
    const std::string main = first_window(player.pid(), window_limit);
    ASSERT_FALSE(main.empty()) << "no window" << seen(errors);
    ASSERT_TRUE(shows(
        main, 480, 270, [](auto c) { return c && (*c)[0] > 200 && (*c)[1] < 48; }, scratch, 30s))
        << "no red picture" << seen(errors);
    shell("xdotool windowfocus --sync " + main + " key ctrl+comma");
    const std::string settings = find_window(player.pid(), "Налаштування", 10s);
    ASSERT_FALSE(settings.empty()) << "no settings window" << seen(errors);
    ASSERT_TRUE(shows(settings, add_left, add_y_empty, panel, scratch, 30s)) << seen(errors);
    // The pointer off both windows: no input of its own redraws the window.
    shell("xdotool mousemove 1279 799 windowmove --sync " + settings + " 0 0");

    struct Step {
        int width, height;
        std::vector<std::pair<int, int>> gained;  // in the part gained; red or black behind
    };
    const Step steps[] = {
        {700, 420, {}},
        {1000, 600, {{988, 300}, {400, 590}, {988, 590}}},
        {1200, 700, {{1188, 300}, {600, 660}, {1188, 690}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.width) + " x " + std::to_string(step.height));
        shell("xdotool windowsize --sync " + settings + " " + std::to_string(step.width) + " " +
              std::to_string(step.height));
        for (const auto& [x, y] : step.gained)
            EXPECT_TRUE(shows(settings, x, y, background, scratch)) << seen(errors);
    }
    shell("xdotool windowfocus --sync " + main + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0)) << seen(errors);
}

// SIGHUP with the insert's file dialog open ("Свій файл…") ends the player as
// Ctrl+Q does; the dialog kept the main thread, and SIGHUP killed the player.
TEST_F(SettingsWindow, a_signal_that_ends_the_session_ends_the_player_with_its_file_dialog_open) {
    auto saved = Settings::defaults();
    saved.inserts = {{fs::path(VELMORA_CLIPS_DIR) / "blue.mp4", 12 * 3600, false, false}};
    std::ofstream(scratch / "data" / "settings.json") << saved.to_json();
    const fs::path errors = scratch / "errors.txt";
    Player player(
        {VELMORA_PLAYER},
        {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"}, {},
        errors);
    const std::string main = find_window(player.pid(), "Velmora", window_limit);
    ASSERT_FALSE(main.empty()) << "no window" << seen(errors);
    shell("xdotool windowfocus --sync " + main + " key ctrl+comma");
    const std::string settings = find_window(player.pid(), "Налаштування", 10s);
    ASSERT_FALSE(settings.empty()) << "no settings window" << seen(errors);
    auto click = [&](int x, int y) {
        shell("xdotool mousemove --window " + settings + " " + std::to_string(x) + " " + std::to_string(y) +
              " click 1");
    };
    ASSERT_TRUE(shows(settings, add_left, add_y_one_row, panel, scratch, 30s));  // its first picture
    click(source_x, row_y);
    ASSERT_TRUE(shows(settings, source_x, own_file_y, std::not_fn(background), scratch)) << "no popup";
    click(source_x, own_file_y);
    ASSERT_FALSE(find_window(player.pid(), "Відео для вставки", 10s).empty())
        << "no file dialog" << seen(errors);

    kill(player.pid(), SIGHUP);
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0)) << seen(errors);
    EXPECT_EQ(read_file(scratch / "data" / "settings.json"), saved.to_json());
}

// Two players on one data folder, with no session bus to hand over on. The
// second one's settings window shows the schedule under a note (the plate's
// fill at its top) and keeps no edit; what another process then writes to
// settings.json, the first one picks up and fires without a restart.
TEST_F(SettingsWindow, of_two_players_only_the_one_with_the_schedule_edits_and_it_takes_what_others_write) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    const fs::path blue_clip = fs::path(VELMORA_CLIPS_DIR) / "blue.mp4";
    const fs::path file = scratch / "data" / "settings.json";
    const std::string empty = "{\"inserts\": []}";
    std::ofstream(file) << empty;
    // The players' clocks read 10:00:00 now.
    const double offset = 10 * 3600 - clock::now().secs;
    const auto player_secs = [&] { return clock::now().secs + offset; };
    const std::vector<std::string> env{
        "VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
        "XDG_RUNTIME_DIR=" + scratch.string(), "VELMORA_CLOCK_OFFSET=" + std::to_string(offset)};
    Player first({VELMORA_PLAYER, red.string()}, env, {"DBUS_SESSION_BUS_ADDRESS"});
    const std::string first_main = first_window(first.pid(), 20s);
    ASSERT_FALSE(first_main.empty()) << "no window of the first player";
    Player second({VELMORA_PLAYER, red.string()}, env, {"DBUS_SESSION_BUS_ADDRESS"});
    const std::string second_main = first_window(second.pid(), 20s);
    ASSERT_FALSE(second_main.empty()) << "no window of the second player";

    shell("xdotool windowfocus --sync " + second_main + " key ctrl+comma");
    const std::string settings = find_window(second.pid(), "Налаштування", 10s);
    ASSERT_FALSE(settings.empty()) << "no settings window";
    ASSERT_TRUE(shows(settings, 400, 27, panel, scratch, 30s))
        << "no note that another player runs the schedule";
    // "Додати вставку", below the note: nothing comes of it.
    shell("xdotool mousemove --window " + settings + " " + std::to_string(add_x) + " " +
          std::to_string(add_y_empty + 56) + " click 1");
    for (auto until = Clock::now() + 2s; Clock::now() < until; std::this_thread::sleep_for(100ms))
        ASSERT_EQ(read_file(file), empty);

    // Another process writes the schedule, as a save does: whole, then renamed;
    // its insert 10 s ahead, well after the players look at the file again.
    const auto at = static_cast<std::uint32_t>(player_secs()) + 10;
    auto theirs = Settings::defaults();
    theirs.inserts = {{blue_clip, at, true, false}};
    std::ofstream(scratch / "data" / "written.tmp") << theirs.to_json();
    fs::rename(scratch / "data" / "written.tmp", file);

    bool first_fired = false, second_fired = false;
    for (; !first_fired && player_secs() < at + 8; std::this_thread::sleep_for(100ms)) {
        first_fired = shell("xdotool getwindowname " + first_main) == "blue.mp4";
        second_fired = second_fired || shell("xdotool getwindowname " + second_main) == "blue.mp4";
    }
    EXPECT_TRUE(first_fired) << "the player with the schedule never fired the insert written meanwhile";
    EXPECT_FALSE(second_fired);
    EXPECT_EQ(read_file(file), theirs.to_json());
}

// A colour of a control under the read-only window's veil: between the card's
// fill and the window's background in every channel.
bool faded(const std::optional<std::array<int, 3>>& colour) {
    constexpr std::array<int, 3> fill{0x1c, 0x1d, 0x21}, behind{0x12, 0x13, 0x16};
    if (!colour)
        return false;
    for (int k = 0; k < 3; ++k) {
        if ((*colour)[k] <= behind[k] || (*colour)[k] >= fill[k])
            return false;
    }
    return true;
}

// Players of one data folder, whatever their environments (a desktop session
// with a runtime folder beside an ssh or cron one without; the data folder
// not there yet): exactly one of them fires each insert. The other shows the
// schedule read-only, as it changes, its controls faded; when the one with the
// schedule quits, it takes the schedule within seconds, its window becomes
// editable and it fires the next insert.
TEST_F(SettingsWindow, one_player_of_a_data_folder_runs_its_schedule_and_another_takes_it_over) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    const fs::path clips = VELMORA_CLIPS_DIR;
    ASSERT_TRUE(fs::exists(red));
    struct Case {
        const char* what;
        bool first_has_runtime_folder;
        fs::path data;  // under the scratch folder
    };
    const Case cases[] = {
        {"one with a runtime folder, one without", true, "data"},
        {"neither with a runtime folder, the data folder missing at start", false, "missing/data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shell("xdotool mousemove 0 0");  // off every window: nothing but the test's keys reaches them
        const fs::path data = scratch / c.data;
        const fs::path errors = scratch / "stderr.txt";
        // The players' clocks read 10:00:00 now.
        const double offset = 10 * 3600 - clock::now().secs;
        const std::vector<std::string> env{"VELMORA_DATA_DIR=" + data.string(), "GSETTINGS_BACKEND=memory",
                                           "NO_AT_BRIDGE=1",
                                           "VELMORA_CLOCK_OFFSET=" + std::to_string(offset)};
        std::vector<std::string> first_env = env;
        if (c.first_has_runtime_folder)
            first_env.push_back("XDG_RUNTIME_DIR=" + scratch.string());
        const std::vector<std::string> first_drops{"DBUS_SESSION_BUS_ADDRESS"};
        const std::vector<std::string> second_drops{"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
        Player first({VELMORA_PLAYER, red.string()}, first_env,
                     c.first_has_runtime_folder ? first_drops : second_drops);
        const std::string first_main = first_window(first.pid(), window_limit);
        ASSERT_FALSE(first_main.empty()) << "no window of the first player";
        Player second({VELMORA_PLAYER, red.string()}, env, second_drops, errors);
        const std::string second_main = first_window(second.pid(), window_limit);
        ASSERT_FALSE(second_main.empty()) << "no window of the second player" << seen(errors);
        shell("xdotool windowfocus --sync " + second_main + " key ctrl+comma");
        const std::string settings = find_window(second.pid(), "Налаштування", 10s);
        ASSERT_FALSE(settings.empty()) << "no settings window" << seen(errors);
        ASSERT_TRUE(shows(settings, 400, 27, panel, scratch, 30s)) << "no note" << seen(errors);

        // Two inserts, 8 and 28 s ahead, written as a save writes.
        const auto at = static_cast<std::uint32_t>(clock::now().secs + offset) + 8;
        constexpr std::uint32_t apart = 20;
        auto two = Settings::defaults();
        two.inserts = {{clips / "blue.mp4", at, true, false},
                       {clips / "count-25.mp4", at + apart, true, false}};
        fs::create_directories(data);
        std::ofstream(data / "written.tmp") << two.to_json();
        fs::rename(data / "written.tmp", data / "settings.json");

        const auto title = [](const std::string& window) {
            return shell("xdotool getwindowname " + window + " 2>/dev/null");
        };
        const auto player_secs = [&] { return clock::now().secs + offset; };
        bool first_fired = false, second_fired = false;
        while (!first_fired && player_secs() < at + 6) {
            first_fired = title(first_main) == "blue.mp4";
            second_fired = second_fired || title(second_main) == "blue.mp4";
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(first_fired) << "the player with the schedule never fired it" << seen(errors);
        for (const auto until = Clock::now() + 1s; Clock::now() < until; std::this_thread::sleep_for(100ms))
            second_fired = second_fired || title(second_main) == "blue.mp4";
        EXPECT_FALSE(second_fired) << "both players fired the insert";
        // The read-only window, with no input, shows what was written: its add
        // button below the two rows and the note, faded.
        constexpr int add_below_two_rows = add_y_one_row + 106;
        EXPECT_TRUE(shows(settings, add_left, add_below_two_rows + 56, faded, scratch)) << seen(errors);

        shell("xdotool windowfocus --sync " + first_main + " key ctrl+q");
        ASSERT_EQ(first.wait_exit(exit_limit), std::optional<int>(0));
        const auto took = [&] { return read_file(errors).find("this one runs it now") != std::string::npos; };
        for (auto until = Clock::now() + 10s; !took() && Clock::now() < until;)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(took()) << "the player left never took the schedule" << seen(errors);
        ASSERT_LT(player_secs(), at + apart - 3) << "too slow to take the schedule before the next insert";

        bool taken_over = false;
        while (!taken_over && player_secs() < at + apart + 6) {
            taken_over = title(second_main) == "count-25.mp4";
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(taken_over) << "the player left never fired the next insert" << seen(errors);
        // Without input its window lost the note, and its add button is drawn usable.
        EXPECT_TRUE(shows(settings, 400, 27, background, scratch)) << "the note stayed" << seen(errors);
        EXPECT_TRUE(shows(settings, add_left, add_below_two_rows, panel, scratch)) << seen(errors);

        // Its edits are saved now.
        shell("xdotool mousemove --window " + settings + " " + std::to_string(add_x) + " " +
              std::to_string(add_below_two_rows) + " click 1");
        const auto inserts_saved = [&] {
            auto read = Settings::from_json(read_file(data / "settings.json"));
            const auto* settings = std::get_if<Settings>(&read);
            return settings != nullptr ? settings->inserts.size() : 0;
        };
        bool saved = false;
        for (auto until = Clock::now() + 10s; !saved && Clock::now() < until;
             std::this_thread::sleep_for(100ms))
            saved = inserts_saved() == 3;
        EXPECT_TRUE(saved) << read_file(data / "settings.json") << seen(errors);
        shell("xdotool windowfocus --sync " + second_main + " key ctrl+q");
        EXPECT_EQ(second.wait_exit(exit_limit), std::optional<int>(0)) << seen(errors);
    }
}

// The settings window opened and closed over and over, each time for 0.15 to
// 0.6 s, while its rows decode their thumbnails and a playing main video wakes
// the loop from the engine's thread: a wake addressed to a window being closed
// once ended the process on an X error. The player lives through it, without a
// word of an X error, and an insert written after it still fires. The race
// itself is rare here; tests/app/host/shell_loop_test.cpp forces it.
TEST_F(SettingsWindow, opening_and_closing_it_quickly_during_playback_never_ends_the_player) {
    const fs::path clips = VELMORA_CLIPS_DIR;
    ASSERT_TRUE(fs::exists(clips / "blue.mp4"));
    // A main video that plays all through the test (the clips stop after seconds).
    const fs::path long_red = scratch / "long-red.mp4";
    shell(
        "gst-launch-1.0 -q videotestsrc pattern=red num-buffers=6000 "
        "! video/x-raw,format=I420,width=160,height=90,framerate=60/1 ! x264enc ! h264parse ! mp4mux "
        "! filesink location=" +
        long_red.string());
    ASSERT_TRUE(fs::exists(long_red));

    // The player's clock reads 10:00:00 at its start and its inserts come two
    // hours later: however slowly the cycles go, none falls due during them.
    constexpr std::uint32_t noon = 12 * 3600;
    const double offset = 10 * 3600 - clock::now().secs;
    const auto player_secs = [&] { return clock::now().secs + offset; };
    auto settings = Settings::defaults();
    settings.inserts = {{clips / "blue.mp4", noon, true, false},
                        {clips / "count-25.mp4", noon + 3600, true, false},
                        {clips / "odd-size.mp4", noon + 7200, false, false}};
    std::ofstream(scratch / "data" / "settings.json") << settings.to_json();
    const fs::path errors = scratch / "stderr.txt";
    Player player({VELMORA_PLAYER, long_red.string()},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory",
                   "NO_AT_BRIDGE=1", "VELMORA_CLOCK_OFFSET=" + std::to_string(offset)},
                  {}, errors);
    ASSERT_GT(player.pid(), 0);
    const std::string main = first_window(player.pid(), window_limit);
    ASSERT_FALSE(main.empty()) << "no window" << seen(errors);

    // The player's settings window now, or empty.
    const std::string search =
        "xdotool search --pid " + std::to_string(player.pid()) + " --name . 2>/dev/null";
    const auto settings_window = [&] {
        std::istringstream ids(shell(search));
        for (std::string id; std::getline(ids, id);)
            if (shell("xdotool getwindowname " + id + " 2>/dev/null") == "Налаштування")
                return id;
        return std::string();
    };
    const auto wait_for = [&](bool open) {
        std::string window = settings_window();
        for (auto until = Clock::now() + window_limit; window.empty() == open && Clock::now() < until;
             std::this_thread::sleep_for(20ms))
            window = settings_window();
        return window;
    };
    constexpr int cycles = 40;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        shell("xdotool windowfocus --sync " + main + " key ctrl+comma");
        const std::string opened = wait_for(true);
        ASSERT_FALSE(opened.empty()) << "no settings window at opening " << cycle + 1 << seen(errors);
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + cycle * 97 % 450));
        shell("xdotool windowfocus --sync " + opened + " key Escape");
        ASSERT_TRUE(wait_for(false).empty())
            << "the settings window stayed at closing " << cycle + 1 << seen(errors);
    }
    ASSERT_EQ(player.wait_exit(100ms), std::nullopt) << "the player ended" << seen(errors);

    // The first insert moved to 10 s ahead, written as a save writes: the player
    // looks at the file every second, so it has it well before its time.
    const auto at = static_cast<std::uint32_t>(player_secs()) + 10;
    settings.inserts[0].time = at;
    std::ofstream(scratch / "data" / "written.tmp") << settings.to_json();
    fs::rename(scratch / "data" / "written.tmp", scratch / "data" / "settings.json");
    bool fired = false;
    while (!fired && player_secs() < at + 10) {
        fired = shell("xdotool getwindowname " + main + " 2>/dev/null") == "blue.mp4";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(fired) << "the insert never fired" << seen(errors);
    const std::string said = read_file(errors);
    EXPECT_EQ(said.find("X Error"), std::string::npos) << seen(errors);
    EXPECT_EQ(said.find("X error"), std::string::npos) << seen(errors);

    shell("xdotool windowfocus --sync " + main + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0)) << seen(errors);
}

}  // namespace
}  // namespace velmora
