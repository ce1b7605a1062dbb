// The real player under an X server: a main video, a scheduled insert of another
// shape that falls due a few seconds after start (the clock shifted by
// VELMORA_CLOCK_OFFSET), the window's pictures and title over time, dragging and
// double-clicking the picture, the files in the data folder, Ctrl+Q, the open
// dialog, and a start without a display.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/clock/clock.hpp"
#include "core/schedule/settings.hpp"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Output of a shell command, trailing line breaks removed.
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        while (auto got = std::fread(buffer.data(), 1, buffer.size(), pipe))
            out.append(buffer.data(), got);
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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

std::pair<int, int> position(const std::string& window) {
    std::istringstream out(shell("xdotool getwindowgeometry --shell " + window));
    int x = -1, y = -1;
    for (std::string line; std::getline(out, line);) {
        if (line.starts_with("X="))
            x = std::stoi(line.substr(2));
        if (line.starts_with("Y="))
            y = std::stoi(line.substr(2));
    }
    return {x, y};
}

class Player {
public:
    // The environment is this process's, without `drop`, plus `extra_env`.
    Player(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
           const std::vector<std::string>& drop = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view entry(*e);
            bool dropped = std::ranges::any_of(
                drop, [&](const std::string& name) { return entry.starts_with(name + "="); });
            if (!dropped)
                env.emplace_back(entry);
        }
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> argv, envp;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
    }
    ~Player() {
        if (pid_ > 0 && !exit_code_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit code once the process ended within `limit`; none otherwise.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exit_code_;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

// An X server of the test's own, so that no other test's window takes the
// keyboard focus or the pointer in the middle of a scenario.
class OwnDisplay {
public:
    OwnDisplay() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd",  fd,          "-screen",
                                      "0",    "1280x800x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            name_ = ":" + number;
    }
    ~OwnDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

class PlayerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        setenv("DISPLAY", display.name().c_str(), 1);  // for the player, xdotool and import
        scratch = fs::temp_directory_path() / ("velmora-window-" + std::to_string(::getpid()));
        fs::remove_all(scratch);
        fs::create_directories(scratch / "data");
        // An insert of portrait shape, so the fitted insert leaves side bars.
        tall = scratch / "blue-tall.mp4";
        shell(
            "gst-launch-1.0 -q videotestsrc pattern=blue num-buffers=100 "
            "! video/x-raw,format=I420,width=90,height=160,framerate=25/1 ! x264enc ! h264parse ! mp4mux "
            "! filesink location=" +
            tall.string());
        ASSERT_TRUE(fs::exists(tall));
    }
    void TearDown() override { fs::remove_all(scratch); }

    OwnDisplay display;
    fs::path scratch, tall;
};

TEST_F(PlayerWindow, the_insert_covers_the_main_video_on_time_and_hands_back) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    ASSERT_TRUE(fs::exists(red));

    // The insert at 12:00:00; the player's clock starts six seconds before it.
    constexpr std::uint32_t noon = 12 * 3600;
    auto settings = velmora_core::schedule::Settings::defaults();
    settings.inserts.push_back({tall, noon, true, false});
    const auto settings_text = settings.to_json();
    std::ofstream(scratch / "data" / "settings.json", std::ios::binary) << settings_text;
    const double offset = noon - 6.0 - clock::now().secs;
    const auto started = Clock::now();

    Player player({VELMORA_PLAYER, red.string()},
                  {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "GSETTINGS_BACKEND=memory",
                   "VELMORA_CLOCK_OFFSET=" + std::to_string(offset)});
    ASSERT_GT(player.pid(), 0);
    std::string window;
    for (auto until = Clock::now() + 10s; window.empty() && Clock::now() < until;) {
        window = shell("xdotool search --pid " + std::to_string(player.pid()) + " 2>/dev/null | head -n 1");
        if (window.empty())
            std::this_thread::sleep_for(100ms);
    }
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
    for (auto until = Clock::now() + 20s; Clock::now() < until && !back();) {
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
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].seen, Seen::Red);
    EXPECT_TRUE(std::ranges::count(runs[0].titles, "red.mp4")) << runs[0].titles.front();
    EXPECT_EQ(runs[1].seen, Seen::Blue);
    // Due 6 s after start; fully shown once most of its 1 s fade-in has passed.
    EXPECT_GT(runs[1].at, 6s);
    EXPECT_LT(runs[1].at, 8500ms);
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

std::string find_window(pid_t pid, const std::string& name, std::chrono::milliseconds limit) {
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        std::istringstream ids(
            shell("xdotool search --pid " + std::to_string(pid) + " --name . 2>/dev/null"));
        for (std::string id; std::getline(ids, id);)
            if (shell("xdotool getwindowname " + id + " 2>/dev/null") == name)
                return id;
    }
    return {};
}

TEST_F(PlayerWindow, ctrl_o_opens_the_file_chosen_in_the_dialog) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    std::ofstream(scratch / "data" / "settings.json") << "{\"inserts\": []}";
    Player player({VELMORA_PLAYER}, {"VELMORA_DATA_DIR=" + (scratch / "data").string(),
                                     "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"});
    ASSERT_GT(player.pid(), 0);
    auto window = find_window(player.pid(), "Velmora", 10s);
    ASSERT_FALSE(window.empty()) << "no window";
    shell("xdotool windowfocus --sync " + window + " key ctrl+o");
    auto dialog = find_window(player.pid(), "Відкрити", 10s);
    ASSERT_FALSE(dialog.empty()) << "no dialog";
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

TEST_F(PlayerWindow, without_a_display_the_player_ends_with_code_1) {
    Player player({VELMORA_PLAYER}, {"VELMORA_DATA_DIR=" + (scratch / "data").string()},
                  {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    ASSERT_GT(player.pid(), 0);
    EXPECT_EQ(player.wait_exit(10s), std::optional<int>(1));
}

}  // namespace
}  // namespace velmora
