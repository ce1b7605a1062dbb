// The real player under the test program's own X server: running the `velmora`
// binary with a chosen environment, finding its windows and driving them with
// the X command-line tools (xdotool, ImageMagick's import).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace velmora::window_rig {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Output of a shell command, trailing line breaks removed.
inline std::string shell(const std::string& command) {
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

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Geometry {
    int x = -1, y = -1;  // the top-left corner on the screen
    int width = 0, height = 0;
};

inline Geometry geometry(const std::string& window) {
    std::istringstream out(shell("xdotool getwindowgeometry --shell " + window));
    Geometry g;
    for (std::string line; std::getline(out, line);) {
        auto value = [&] { return std::stoi(line.substr(line.find('=') + 1)); };
        if (line.starts_with("X="))
            g.x = value();
        else if (line.starts_with("Y="))
            g.y = value();
        else if (line.starts_with("WIDTH="))
            g.width = value();
        else if (line.starts_with("HEIGHT="))
            g.height = value();
    }
    return g;
}

// The window's top-left corner on the screen.
inline std::pair<int, int> position(const std::string& window) {
    auto g = geometry(window);
    return {g.x, g.y};
}

class Player {
public:
    // The environment is this process's, without `drop`, plus `extra_env`;
    // standard error goes to `error_file` when one is named.
    Player(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
           const std::vector<std::string>& drop = {}, const fs::path& error_file = {}) {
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!error_file.empty())
            posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Player() {
        if (pid_ > 0 && !exit_code_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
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

// The first window of the process, or empty when none appeared within `limit`.
inline std::string first_window(pid_t pid, std::chrono::milliseconds limit) {
    std::string window;
    for (auto until = Clock::now() + limit; window.empty() && Clock::now() < until;) {
        window = shell("xdotool search --pid " + std::to_string(pid) + " 2>/dev/null | head -n 1");
        if (window.empty())
            std::this_thread::sleep_for(100ms);
    }
    return window;
}

// The process's window with the title `name`, or empty when none appeared within `limit`.
inline std::string find_window(pid_t pid, const std::string& name, std::chrono::milliseconds limit) {
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        std::istringstream ids(
            shell("xdotool search --pid " + std::to_string(pid) + " --name . 2>/dev/null"));
        for (std::string id; std::getline(ids, id);)
            if (shell("xdotool getwindowname " + id + " 2>/dev/null") == name)
                return id;
    }
    return {};
}

// A blue insert of portrait shape, 4 s at 25 pictures a second, made in `folder`:
// fitted over a landscape main video it leaves side bars.
inline fs::path make_tall_insert(const fs::path& folder) {
    const fs::path tall = folder / "blue-tall.mp4";
    shell(
        "gst-launch-1.0 -q videotestsrc pattern=blue num-buffers=100 "
        "! video/x-raw,format=I420,width=90,height=160,framerate=25/1 ! x264enc ! h264parse ! mp4mux "
        "! filesink location=" +
        tall.string());
    return tall;
}

// A test on the program's own X server (tests/support/own_display.cpp sets
// DISPLAY for the player and the X tools) with a scratch folder holding an empty
// data folder.
class OwnX : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = fs::temp_directory_path() / ("velmora-window-" + std::to_string(::getpid()));
        fs::remove_all(scratch);
        fs::create_directories(scratch / "data");
    }
    void TearDown() override { fs::remove_all(scratch); }

    fs::path scratch;
};

// The real player's tests with the portrait insert made in the scratch folder.
class PlayerWindow : public OwnX {
protected:
    void SetUp() override {
        OwnX::SetUp();
        if (HasFatalFailure())
            return;
        tall = make_tall_insert(scratch);
        ASSERT_TRUE(fs::exists(tall));
    }

    fs::path tall;
};

}  // namespace velmora::window_rig
