// The real player under an X server: a main video, a scheduled insert of another
// shape that falls due a few seconds after start (the clock shifted by
// VELMORA_CLOCK_OFFSET), the window's pictures and title over time, the files in
// the data folder and Ctrl+Q. It judges when the insert shows, so it runs alone.
#include <gtest/gtest.h>

#include <algorithm>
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
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(run.at).count()) +
                      "ms ";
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

    // The data folder: the command-line file remembered, the settings left as they were.
    EXPECT_EQ(read_file(scratch / "data" / "recent.json"), "[\n  \"" + red.string() + "\"\n]");
    EXPECT_EQ(read_file(scratch / "data" / "settings.json"), settings_text);

    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0));
}

}  // namespace
}  // namespace velmora
