// The player's windows on screens smaller than they ask for, each screen an X
// server of its own: every window opens inside the screen, shrunk to it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/xvfb.hpp"
#include "window_rig.hpp"

namespace velmora {
namespace {

using namespace window_rig;

// The window's geometry once it is `wanted`, or as it is after 10 s.
Geometry geometry_once(const std::string& window, const Geometry& wanted) {
    Geometry seen = geometry(window);
    for (auto until = Clock::now() + 10s; !(seen == wanted) && Clock::now() < until;
         std::this_thread::sleep_for(100ms))
        seen = geometry(window);
    return seen;
}

class SmallScreen : public OwnX {};

// On a bare 800 x 600 screen the main window (960 x 540) opened at x = -80;
// on a 1024 x 600 panel the settings window (780 x 640) at y = -20. Where a
// window manager keeps a panel free (its _NET_WORKAREA, set here by hand),
// the windows keep off it.
TEST_F(SmallScreen, each_window_opens_inside_the_screens_usable_area) {
    struct Case {
        const char* screen;
        const char* work_area;  // x, y, width, height; none without a window manager
        Geometry main, settings;
    } cases[] = {
        {"800x600x24", nullptr, {0, 30, 800, 540}, {10, 0, 780, 600}},
        {"1024x600x24", nullptr, {32, 30, 960, 540}, {122, 0, 780, 600}},
        {"1024x600x24", "0, 28, 1024, 572", {32, 44, 960, 540}, {122, 28, 780, 572}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " " + (c.work_area ? c.work_area : ""));
        const velmora::testing::ScratchDisplay display(c.screen);
        ASSERT_TRUE(display.started()) << "Xvfb did not start";
        if (c.work_area)
            shell("xprop -root -format _NET_WORKAREA 32c -set _NET_WORKAREA '" + std::string(c.work_area) +
                  "'");
        const fs::path errors = scratch / "stderr.txt";
        Player player({VELMORA_PLAYER}, {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "NO_AT_BRIDGE=1"},
                      {}, errors);
        const std::string main = first_window(player.pid(), window_limit);
        ASSERT_FALSE(main.empty()) << "no window" << seen(errors);
        EXPECT_EQ(text(geometry_once(main, c.main)), text(c.main));

        // Its first opening, with no video shown before, makes the window's GL context.
        shell("xdotool windowfocus --sync " + main + " key ctrl+comma");
        const std::string settings = find_window(player.pid(), "Налаштування", window_limit);
        ASSERT_FALSE(settings.empty()) << "no settings window" << seen(errors);
        EXPECT_EQ(text(geometry_once(settings, c.settings)), text(c.settings));

        shell("xdotool windowfocus --sync " + main + " key ctrl+q");
        EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0)) << seen(errors);
    }
}

}  // namespace
}  // namespace velmora
