// Where windows open and how far a requested size reaches: inside the usable
// area of the screen, never cut off by its edges.
#include <gtest/gtest.h>

#include <ostream>

#include "app/host/window_fit.hpp"

namespace velmora::host {

// Checks with tables of rectangles how fit_inside centres a newly opened window and how
// keep_inside corrects one already placed. Both are compared by exact result, so no window or
// display is needed. GoogleTest picks up PrintTo by argument-dependent lookup, and a failed
// comparison then reads as size first, then position, such as 960x540+160+130.
void PrintTo(const Rect& r, std::ostream* out) {
    *out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

namespace {

TEST(WindowFit, a_window_opens_inside_the_usable_area_at_its_size_or_shrunk_to_it) {
    const Rect screen_800{0, 0, 800, 600};
    const Rect panel_1024{0, 0, 1024, 600};
    // The area's origin counts in the centring: y is 28 + (772 - 540) / 2 = 144, not 116.
    const Rect under_a_top_panel{0, 28, 1280, 772};
    const Rect second_display{1280, 0, 800, 600};
    struct Case {
        const char* what;
        Size wanted, minimum;
        // Braces list x and y before width and height, the reverse of the printed order.
        Rect usable, opens;
    } cases[] = {
        {"fits: centred", {960, 540}, {420, 280}, {0, 0, 1280, 800}, {160, 130, 960, 540}},
        {"too wide for 800 x 600", {960, 540}, {420, 280}, screen_800, {0, 30, 800, 540}},
        {"too tall for 1024 x 600", {780, 640}, {620, 380}, panel_1024, {122, 0, 780, 600}},
        {"below a panel", {780, 640}, {620, 380}, {0, 28, 1024, 572}, {122, 28, 780, 572}},
        {"centred in what the panel leaves", {960, 540}, {420, 280}, under_a_top_panel, {160, 144, 960, 540}},
        {"on a display right of the first", {960, 540}, {420, 280}, second_display, {1280, 30, 800, 540}},
        {"exactly the area", {800, 600}, {420, 280}, screen_800, {0, 0, 800, 600}},
        {"wanted below its minimum grows to it", {300, 200}, {420, 280}, screen_800, {190, 160, 420, 280}},
        // A screen smaller than the window's minimum: the window still fits.
        {"smaller than the minimum", {960, 540}, {620, 380}, {0, 0, 600, 320}, {0, 0, 600, 320}},
        {"minimum below, wanted above", {300, 200}, {620, 380}, {0, 0, 600, 320}, {0, 0, 600, 320}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_inside(c.wanted, c.minimum, c.usable), c.opens) << c.what;
        // The minimum has to shrink as well: 620 x 380 in an area of 600 x 320 may not stay larger
        // than that area on either axis.
        const Size least = minimum_inside(c.minimum, c.usable);
        EXPECT_LE(least.width, c.usable.width) << c.what;
        EXPECT_LE(least.height, c.usable.height) << c.what;
    }
}

TEST(WindowFit, a_requested_size_is_shrunk_to_the_usable_area_and_moves_the_window_the_least) {
    const Rect screen{0, 0, 1024, 600};
    const Size minimum{420, 280};
    struct Case {
        const char* what;
        // An edge that sticks out sets the move: 600 + 640 passes 1024, so x becomes 1024 - 640 =
        // 384 while y stays 50.
        Rect wanted, result;
    } cases[] = {
        {"fits where it is", {100, 50, 640, 360}, {100, 50, 640, 360}},
        {"grows past the right edge: moved left", {600, 50, 640, 360}, {384, 50, 640, 360}},
        {"grows past the bottom: moved up", {100, 400, 640, 360}, {100, 240, 640, 360}},
        {"larger than the screen: shrunk and at its corner", {100, 50, 1920, 1080}, {0, 0, 1024, 600}},
        {"left of the screen: moved in", {-50, -10, 640, 360}, {0, 0, 640, 360}},
        {"below its minimum", {100, 50, 200, 100}, {100, 50, 420, 280}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keep_inside(c.wanted, minimum, screen), c.result) << c.what;
}

}  // namespace
}  // namespace velmora::host
