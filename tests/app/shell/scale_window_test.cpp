// The real player on a 3840 × 2160 screen whose desktop asks for a size in
// points: "Xft.dpi" in the root window's X resources, else GDK_SCALE. Every size
// is laid out in points, so at 192 dpi the window covers four times the pixels,
// its text is twice as tall, and a click lands on the control drawn under it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "screenshot.hpp"

namespace velmora {
namespace {

using namespace window_rig;

// The desktop's resources as an X client reads them at start; none: removed.
void set_x_resources(const std::optional<std::string>& resources) {
    if (resources)
        shell("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER '" + *resources + "'");
    else
        shell("xprop -root -remove RESOURCE_MANAGER");
}

// The number of rows of the rectangle that hold white ink (a plate's label on
// its coloured fill), from the first to the last.
int ink_height(const Screenshot& shot, int x0, int y0, int x1, int y1) {
    int first = -1, last = -1;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (shot.grey(x, y) > 200) {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// The window's content once `test` holds for it; none when it did not within `limit`.
template <typename Test>
std::optional<Screenshot> shot_when(const std::string& window, const fs::path& scratch, Test test,
                                    std::chrono::seconds limit) {
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        auto shot = screenshot(window, scratch);
        if (shot && test(*shot))
            return shot;
    }
    return std::nullopt;
}

// A player drawing up to 1920 × 1080 pixels with a software renderer, beside
// other window tests on a loaded machine, has taken over 30 s to show a window.
constexpr auto large_window_limit = 90s;

TEST_F(OwnX, the_window_text_and_clicks_follow_the_desktops_pixels_per_point) {
    struct Case {
        std::optional<std::string> resources;
        std::vector<std::string> env;
        float scale;  // pixels per point
    } cases[] = {
        {std::nullopt, {}, 1},
        {"Xft.antialias:\t1\nXft.dpi:\t192\n", {}, 2},
        {std::nullopt, {"GDK_SCALE=1.5"}, 1.5f},
    };
    int ink_at_one = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.scale);
        const auto px = [&](float points) { return static_cast<int>(std::lround(points * c.scale)); };
        set_x_resources(c.resources);
        shell("xdotool mousemove 0 0");  // off every window: no plate lit before the pointer comes
        const fs::path errors = scratch / "errors.txt";
        c.env.push_back("VELMORA_DATA_DIR=" + (scratch / "data").string());
        Player player({VELMORA_PLAYER}, c.env, {}, errors);
        ASSERT_GT(player.pid(), 0);
        const std::string window = find_window(player.pid(), "Velmora", large_window_limit);
        ASSERT_FALSE(window.empty()) << "no window" << seen(errors);

        // 960 × 540 points; the home screen's open plate is drawn (its fill is
        // the accent colour) around its label.
        const auto drawn = [&](const Screenshot& shot) {
            return shot.width == px(960) && shot.height == px(540) && shot.rgb(px(390), px(230))[0] > 150;
        };
        const auto home = shot_when(window, scratch, drawn, large_window_limit);
        const auto size = geometry(window);
        ASSERT_TRUE(home) << "not the home screen in a window of " << size.width << " × " << size.height
                          << seen(errors);
        EXPECT_EQ(size.width, px(960));
        EXPECT_EQ(size.height, px(540));
        const int ink = ink_height(*home, px(380), px(208), px(580), px(252));
        if (c.scale == 1) {
            ink_at_one = ink;
            EXPECT_GE(ink, 9) << "no label on the open plate";
        } else {
            EXPECT_NEAR(ink, ink_at_one * c.scale, 2)
                << "the label's ink at one pixel a point: " << ink_at_one;
        }

        // The settings plate, left of its gear: it lights up under the pointer,
        // and a click on it opens the settings window at its size in points.
        const int plate_x = px(960 - 184), plate_y = px(34);
        const auto resting = home->rgb(plate_x, plate_y);
        shell("xdotool mousemove --window " + window + " " + std::to_string(plate_x) + " " +
              std::to_string(plate_y));
        const auto lit = [&](const Screenshot& shot) { return shot.rgb(plate_x, plate_y) != resting; };
        ASSERT_TRUE(shot_when(window, scratch, lit, large_window_limit))
            << "the plate did not light up under the pointer";
        shell("xdotool click 1");
        const std::string settings = find_window(player.pid(), "Налаштування", large_window_limit);
        ASSERT_FALSE(settings.empty()) << "no settings window" << seen(errors);
        for (auto until = Clock::now() + large_window_limit;
             geometry(settings).width != px(780) && Clock::now() < until;)
            std::this_thread::sleep_for(100ms);
        const auto opened = geometry(settings);
        EXPECT_EQ(opened.width, px(780));
        EXPECT_EQ(opened.height, px(640));
    }
    set_x_resources(std::nullopt);
}

}  // namespace
}  // namespace velmora
