// Every test labelled "window" runs on an X server of its own: this file, linked
// into each such test program, starts Xvfb before the first test and points
// DISPLAY at it. The tests then behave the same under ctest by hand, in the
// project's scripts and in CI, with or without a desktop around them, and no
// other program's window can take the focus or the pointer from them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// A test program may ask for another screen: "WIDTHxHEIGHTxDEPTH".
#ifndef VELMORA_XVFB_SCREEN
#define VELMORA_XVFB_SCREEN "1280x800x24"
#endif

namespace {

// Starts Xvfb; the display's name (":N"), or empty when it did not start. The
// server ends with this process, however it ends: it is sent SIGTERM when the
// thread that started it exits, so no test leaves a server behind and the
// program's own X connections stay valid to its very end.
std::string start_xvfb() {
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
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", VELMORA_XVFB_SCREEN, "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

class OwnDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string name = start_xvfb();
        ASSERT_FALSE(name.empty()) << "Xvfb did not start (is it installed?)";
        setenv("DISPLAY", name.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");  // SDL would prefer a desktop's Wayland session
    }
};

[[maybe_unused]] const auto* const own_display = ::testing::AddGlobalTestEnvironment(new OwnDisplay);

}  // namespace
