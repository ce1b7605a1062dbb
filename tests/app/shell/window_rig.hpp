// The real player under the test program's own X server: running the `velmora`
// binary with a chosen environment, finding its windows and driving them with
// the X command-line tools (xdotool, ImageMagick's import). Every player started
// here talks to a session bus of the test program's own and to an update site
// on 127.0.0.1 that refuses, never to a desktop's bus or the network.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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

#include "support/temp_dir.hpp"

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

inline bool operator==(const Geometry& a, const Geometry& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// As X geometry is written: "WIDTHxHEIGHT+X+Y".
inline std::string text(const Geometry& g) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
           std::to_string(g.y);
}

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

// A session bus without service activation, listening at `socket` (a file the
// caller's folder holds); the daemon's configuration is written beside it.
inline std::vector<std::string> private_bus_command(const fs::path& socket) {
    const fs::path config = socket.string() + ".conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
                          << "</listen><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    return {shell("command -v dbus-daemon"), "--config-file=" + config.string(), "--nofork"};
}

// The test program's own session bus: started at the first call, it ends with
// the thread that started it (as the program's X server does); its address.
inline const std::string& own_session_bus() {
    static const velmora::testing::TempDir folder;
    static const std::string address = [] {
        const fs::path socket = folder.path() / "bus";
        const auto command = private_bus_command(socket);
        const pid_t parent = getpid();
        if (fork() == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            execl(command[0].c_str(), command[0].c_str(), command[1].c_str(), command[2].c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (auto until = Clock::now() + 10s; !fs::exists(socket) && Clock::now() < until;)
            std::this_thread::sleep_for(20ms);
        return "unix:path=" + socket.string();
    }();
    return address;
}

// An update site on 127.0.0.1 that refuses every connection: its port stays
// bound by this program and never listens.
inline const std::string& refusing_update_site() {
    static const std::string base = [] {
        const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(held, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            getsockname(held, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return std::string("http://127.0.0.1:1");
        return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }();
    return base;
}

// What every started program gets unless its test names the variable itself
// (to set or to drop): the program's own bus, a refusing update site, and
// settings kept in memory rather than in the desktop's store.
inline std::vector<std::string> isolation_env() {
    return {"DBUS_SESSION_BUS_ADDRESS=" + own_session_bus(), "VELMORA_UPDATE_BASE=" + refusing_update_site(),
            "GSETTINGS_BACKEND=memory"};
}

// The desktop's scale would change every size the tests look for: it reaches
// a player only where its test names it.
constexpr std::string_view desktop_scale_variable = "GDK_SCALE";

inline std::string_view variable_name(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

class Player {
public:
    // The environment is this process's, without `drop`, with the rig's
    // isolation and then `extra_env` replacing what they name; standard error
    // goes to `error_file` when one is named.
    Player(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
           const std::vector<std::string>& drop = {}, const fs::path& error_file = {}) {
        std::vector<std::string> set;
        const auto named = [](const std::vector<std::string>& entries, std::string_view name) {
            return std::ranges::any_of(
                entries, [&](const std::string& entry) { return variable_name(entry) == name; });
        };
        for (auto& entry : isolation_env()) {
            const std::string_view name = variable_name(entry);
            if (!named(extra_env, name) && std::ranges::find(drop, name) == drop.end())
                set.push_back(std::move(entry));
        }
        set.insert(set.end(), extra_env.begin(), extra_env.end());
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view name = variable_name(*e);
            if (!named(set, name) && name != desktop_scale_variable &&
                std::ranges::find(drop, name) == drop.end())
                env.emplace_back(*e);
        }
        env.insert(env.end(), set.begin(), set.end());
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

// How long a player may take to show its first window: on a loaded machine,
// beside other window tests and their software renderers, a start has taken
// over 10 s.
constexpr auto window_limit = 20s;

// How long a player may take to end once asked to: its orderly quit, and in
// a sanitizer build the leak check at exit. On a machine with twice as many
// busy loops as cores an ASan build has taken over 5 s; a player that hangs
// never ends at all.
constexpr auto exit_limit = 60s;

// What a failed test saw: the player's standard error (from `error_file`) and
// every named window on the screen.
inline std::string seen(const fs::path& error_file) {
    return "\nthe player's standard error:\n" + read_file(error_file) + "\nwindows on the screen:\n" +
           shell(
               "for id in $(xdotool search --name . 2>/dev/null); do "
               "echo \"$id pid=$(xdotool getwindowpid $id 2>/dev/null) '$(xdotool getwindowname $id)'\"; "
               "done");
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
    void SetUp() override { fs::create_directories(scratch / "data"); }

    const velmora::testing::TempDir scratch_dir;
    const fs::path scratch = scratch_dir.path();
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
