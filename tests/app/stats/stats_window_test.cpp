// The real player under an X server with VELMORA_STATS=1: a 25 fps clip
// played for a few seconds gives lines that all parse, count about 25 pictures
// a second on the GPU path, and reach stats.log exactly as standard error; a
// data folder that cannot be written leaves the lines on standard error and
// the player running.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/window_rig.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using namespace window_rig;
using testing::lines_of;

// The statistics lines among what the player wrote to standard error, "stats: " removed.
std::vector<std::string> stats_lines(const fs::path& err) {
    std::vector<std::string> lines;
    for (const auto& line : lines_of(read_file(err)))
        if (line.starts_with("stats: "))
            lines.push_back(line.substr(7));
    return lines;
}

// The player with statistics on, its standard error going to `err`.
Player stats_player(const fs::path& data, const fs::path& err, const std::vector<std::string>& files) {
    std::vector<std::string> args{"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", err.string(), VELMORA_PLAYER};
    args.insert(args.end(), files.begin(), files.end());
    return Player(args, {"VELMORA_STATS=1", "VELMORA_DATA_DIR=" + data.string(), "GSETTINGS_BACKEND=memory"});
}

const std::regex summary(
    R"(frames \d+\.\d/s, pictures (\d+\.\d)/s, uploads \d+\.\d/s \d+\.\d MB/s, picture (-|\d+x\d+) in window )"
    R"((-|\d+x\d+), path (none|MF|YUV-GPU|RGBA|mixed), deck (none open|(playing|paused) clock (\d+\.\d\d)s -> )"
    R"((\d+\.\d\d)s)(, decoder misses \d+ \(.*\))?, ms/frame: decode \d+\.\d\d decimate \d+\.\d\d prep )"
    R"(\d+\.\d\d ui \d+\.\d\d, repaint: \[(.+ x\d+(; .+ x\d+){0,4})?\])");

class StatsWindow : public OwnX {};

TEST_F(StatsWindow, a_playing_25_fps_clip_is_logged_at_25_pictures_a_second_on_the_gpu_path) {
    const fs::path clip = scratch / "ball-25.mp4";
    shell(
        "gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=200 "
        "! video/x-raw,format=I420,width=160,height=96,framerate=25/1 ! x264enc ! h264parse ! mp4mux "
        "! filesink location=" +
        clip.string());
    ASSERT_TRUE(fs::exists(clip));
    const fs::path data = scratch / "data", err = scratch / "err.txt";
    std::ofstream(data / "settings.json") << R"({"inserts": []})";  // nothing may fall due

    Player player = stats_player(data, err, {clip.string()});
    const std::string window = find_window(player.pid(), "ball-25.mp4", window_limit);
    ASSERT_FALSE(window.empty());
    // The clip opens paused; once a summary says so, Space plays it.
    const auto paused = [&] {
        return std::ranges::any_of(stats_lines(err), [](const std::string& line) {
            return line.find(" deck paused ") != std::string::npos;
        });
    };
    for (auto until = Clock::now() + 30s; !paused() && Clock::now() < until;)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(paused()) << read_file(err);
    shell("xdotool windowfocus --sync " + window + " key space");
    // Three intervals played from end to end: after the start, before the clip's end (8 s).
    const auto steady_interval = [](const std::string& line) {
        std::smatch m;
        return std::regex_match(line, m, summary) && m[6] == "playing" && std::stod(m[7]) >= 0.5 &&
               std::stod(m[8]) <= 7.5;
    };
    const auto steady_count = [&] { return std::ranges::count_if(stats_lines(err), steady_interval); };
    for (auto until = Clock::now() + 30s; steady_count() < 3 && Clock::now() < until;)
        std::this_thread::sleep_for(200ms);
    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    ASSERT_EQ(player.wait_exit(exit_limit), 0);

    const auto lines = stats_lines(err);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "stats on, log " + (data / "stats.log").string());
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(gpu Some\(".+"\))"))) << lines[1];
    int steady = 0;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, summary)) << lines[i];
        if (!steady_interval(lines[i]))
            continue;
        ++steady;
        EXPECT_NEAR(std::stod(m[1]), 25.0, 2.0) << lines[i];
        EXPECT_EQ(m[4], "YUV-GPU") << lines[i];
        EXPECT_EQ(m[2], "160x96") << lines[i];
        EXPECT_NE(m[10].str().find(" wake x"), std::string::npos) << "the engine's wakes bring the frames";
    }
    EXPECT_GE(steady, 3);

    const auto log = lines_of(read_file(data / "stats.log"));
    ASSERT_EQ(log.size(), lines.size());
    const std::regex stamped(R"(\d\d:\d\d:\d\d (.*))");
    for (std::size_t i = 0; i < log.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(log[i], m, stamped)) << log[i];
        EXPECT_EQ(m[1], lines[i]);
    }
}

TEST_F(StatsWindow, a_data_folder_that_cannot_be_written_leaves_the_lines_on_standard_error) {
    // A folder below a plain file cannot be made, even by root.
    std::ofstream(scratch / "plain") << "x";
    const fs::path data = scratch / "plain" / "data", err = scratch / "err.txt";

    Player player = stats_player(data, err, {});
    const std::string window = find_window(player.pid(), "Velmora", window_limit);
    ASSERT_FALSE(window.empty());
    // The first summary line comes a second or more after the first frame.
    auto lines = stats_lines(err);
    for (auto until = Clock::now() + 20s; lines.size() < 3 && Clock::now() < until; lines = stats_lines(err))
        std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(player.wait_exit(100ms)) << "the player stopped";

    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "stats on, log " + (data / "stats.log").string());
    EXPECT_TRUE(lines[1].starts_with("gpu Some(")) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], summary)) << lines[2];
    EXPECT_FALSE(fs::exists(data));

    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), 0);
}

}  // namespace
}  // namespace velmora
