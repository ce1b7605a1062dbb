// The real player under an X server ends at SIGTERM, SIGINT and SIGHUP as at
// Ctrl+Q (exit code 0, its files whole), whatever is open: the modal file
// dialog, which kept the main thread until it closed, or the settings window.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "window_rig.hpp"

namespace velmora {
namespace {

using namespace window_rig;

struct Opened {
    const char* name;
    const char* keys;    // typed on the main window
    const char* window;  // the title of the window they open
};

constexpr Opened open_dialog{"file dialog", "ctrl+o", "Відкрити"};
constexpr Opened settings_window{"settings window", "ctrl+comma", "Налаштування"};

struct Case {
    int signal;
    const char* signal_name;
    Opened opened;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.signal_name << " with the " << c.opened.name << " open";
}

class EndSignal : public OwnX, public ::testing::WithParamInterface<Case> {};

TEST_P(EndSignal, ends_the_player_as_its_quit_does) {
    const Case& c = GetParam();
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    const std::string settings = "{\"inserts\": []}";
    std::ofstream(scratch / "data" / "settings.json") << settings;
    const fs::path errors = scratch / "errors.txt";
    Player player({VELMORA_PLAYER, red.string()},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "NO_AT_BRIDGE=1"}, {}, errors);
    const std::string main = find_window(player.pid(), "red.mp4", window_limit);
    ASSERT_FALSE(main.empty()) << "no window" << seen(errors);
    shell("xdotool windowfocus --sync " + main + " key " + c.opened.keys);
    ASSERT_FALSE(find_window(player.pid(), c.opened.window, 20s).empty())
        << "no " << c.opened.name << seen(errors);

    kill(player.pid(), c.signal);
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0))
        << c.signal_name << " with the " << c.opened.name << " open" << seen(errors);
    EXPECT_EQ(read_file(scratch / "data" / "settings.json"), settings);
    EXPECT_EQ(read_file(scratch / "data" / "recent.json"), "[\n  \"" + red.string() + "\"\n]");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndSignal,
    ::testing::Values(Case{SIGTERM, "SIGTERM", open_dialog}, Case{SIGINT, "SIGINT", open_dialog},
                      Case{SIGHUP, "SIGHUP", open_dialog}, Case{SIGTERM, "SIGTERM", settings_window},
                      Case{SIGINT, "SIGINT", settings_window}, Case{SIGHUP, "SIGHUP", settings_window}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = std::string(info.param.signal_name) + "_" + info.param.opened.name;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

}  // namespace
}  // namespace velmora
