// Starting Xvfb for tests: the program's own X server (own_display.cpp) and
// servers of another screen size for a single test.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velmora::testing {

struct StartedXvfb {
    pid_t pid = -1;
    std::string name;  // ":N"; empty when the server did not start
};

// Starts Xvfb with one screen of `screen` ("WIDTHxHEIGHTxDEPTH"). The server
// is sent SIGTERM when the thread that started it exits, so none outlives the
// test program however it ends.
inline StartedXvfb start_xvfb(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        const std::string fd = std::to_string(fds[1]);
        // -noreset: by default the server resets each time its last client
        // leaves, and a connection that arrives during the reset is dropped
        // unanswered. The tests' X tools come and go all the time, so a player
        // starting just as one left failed with "x11,wayland not available".
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    return {pid, number.empty() ? std::string() : ":" + number};
}

// An X server of its own screen size for one test, which DISPLAY names while
// this object lives; the program's own display is named again as it ends.
class ScratchDisplay {
public:
    explicit ScratchDisplay(const std::string& screen) : server_(start_xvfb(screen)) {
        if (const char* display = std::getenv("DISPLAY"))
            before_ = display;
        if (!server_.name.empty())
            setenv("DISPLAY", server_.name.c_str(), 1);
    }
    ~ScratchDisplay() {
        setenv("DISPLAY", before_.c_str(), 1);
        if (server_.pid > 0) {
            kill(server_.pid, SIGTERM);
            waitpid(server_.pid, nullptr, 0);
        }
    }
    ScratchDisplay(const ScratchDisplay&) = delete;
    ScratchDisplay& operator=(const ScratchDisplay&) = delete;
    bool started() const { return !server_.name.empty(); }

private:
    StartedXvfb server_;
    std::string before_;
};

}  // namespace velmora::testing
