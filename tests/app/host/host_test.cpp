// The host adapter's bookkeeping: caption-alpha steps, repaint requests, the
// mapping of SDL key events to the frame loop's keys and the desktop's scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <source_location>
#include <thread>

#include "app/host/caption.hpp"
#include "app/host/gui_host.hpp"
#include "app/host/points.hpp"
#include "app/host/repaint.hpp"
#include "app/host/sdl_keys.hpp"

namespace velmora {
namespace {

namespace buttons = chrome::window_buttons;

// The cases fit a scale of 50 steps, the step being alpha times 50, rounded: 0.515 gives 25.75 and
// so 26, 0.009 gives 0.45 and so 0, 0.011 gives 0.55 and so 1. Values outside 0 to 1 are held to
// steps 0 and 50, infinity included, and NaN gives 0.
TEST(CaptionAlpha, steps_round_half_away_and_clamp) {
    struct Case {
        float alpha;
        std::uint32_t step;
    } cases[] = {{0.5f, 25},         {0.515f, 26},
                 {0.009f, 0},        {0.011f, 1},
                 {-0.3f, 0},         {0.0f, 0},
                 {1.0f, 50},         {7.0f, 50},
                 {std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), 50}};
    for (const auto& c : cases)
        EXPECT_EQ(buttons::step_of(c.alpha), c.step) << c.alpha;
}

TEST(CaptionAlpha, buttons_are_touched_only_when_the_step_changes) {
    // LAST outlives a test, so it is set here to a value no step can equal; without this the first
    // call would depend on what ran before.
    buttons::LAST = std::numeric_limits<std::uint32_t>::max();
    EXPECT_TRUE(buttons::apply(1.0f));  // the first call always applies
    EXPECT_FALSE(buttons::apply(1.0f));
    EXPECT_FALSE(buttons::apply(0.995f));  // still step 50
    EXPECT_TRUE(buttons::apply(0.5f));
    EXPECT_EQ(buttons::LAST.load(), 25u);
    // 0.009 times 50 is 0.45, so the step falls from 25 to 0.
    EXPECT_TRUE(buttons::apply(0.009f));
    EXPECT_EQ(buttons::LAST.load(), 0u);
}

TEST(Repaint, the_earliest_request_of_a_frame_wins_and_the_next_frame_starts_afresh) {
    host::Repaint repaint;
    EXPECT_FALSE(repaint.due());
    // Taken before the first request, so the 50 ms one can't be due earlier than this plus 50 ms.
    // The 100 ms one can't be due before this plus 100 ms, so the two bounds below single out the
    // 50 ms request, provided it is made within 50 ms of this line.
    auto before = host::Repaint::Clock::now();
    repaint.after(std::chrono::milliseconds(200));
    // The request expected to win must stay on the very next line, since its line number is worked
    // out from this one.
    const auto earliest = std::source_location::current().line() + 1;
    repaint.after(std::chrono::milliseconds(50));
    repaint.after(std::chrono::milliseconds(100));
    ASSERT_TRUE(repaint.due());
    EXPECT_GE(*repaint.due(), before + std::chrono::milliseconds(50));
    EXPECT_LT(*repaint.due(), before + std::chrono::milliseconds(100));
    // The statistics log names the request that brings the frame.
    EXPECT_EQ(repaint.due_asked_at().line(), earliest);
    EXPECT_STREQ(repaint.due_asked_at().file_name(), std::source_location::current().file_name());
    repaint.begin_frame();
    EXPECT_FALSE(repaint.due());
}

// 400 wakes from four threads give one poke, because a wake that has not been taken yet absorbs
// those after it. Taking it returns true once and lets the next wake poke again.
TEST(Repaint, wakes_from_other_threads_poke_the_shell_once_until_taken) {
    std::atomic<int> pokes{0};
    host::Repaint repaint([&] { ++pokes; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 100; ++j)
                repaint.wake();
        });
    // Joining first means that all 400 wakes have happened before the pokes are counted.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(pokes.load(), 1);
    EXPECT_TRUE(repaint.take_woken());
    EXPECT_FALSE(repaint.take_woken());
    repaint.wake();
    // The line number is counted back from here, so the wake must stay directly above.
    EXPECT_EQ(repaint.woken_at().line(), std::source_location::current().line() - 1);  // named in the log
    EXPECT_EQ(pokes.load(), 2);
}

// Builds a key press with the layout's symbol and the physical key given separately, so a case can
// pair them as a foreign layout would. Fields not set here stay zero.
SDL_KeyboardEvent key(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
    SDL_KeyboardEvent event{};
    event.type = SDL_KEYDOWN;
    event.keysym.sym = sym;
    event.keysym.scancode = scancode;
    event.keysym.mod = mod;
    return event;
}

// The symbol decides when it is a Latin letter, even one without a shortcut: "a" on the Q position
// gives Other, not Q. The position counts only for symbols such as 0x449, which on the O key gives
// O.
TEST(KeyPresses, shortcut_keys_follow_letters_and_fall_back_to_key_positions) {
    using host::Key;
    struct Case {
        SDL_KeyboardEvent event;
        Key key;
        // In the order Ctrl, Shift, Alt, as the cases with one modifier show; left and right keys
        // count alike.
        host::Modifiers mods;
    } cases[] = {
        {key(SDLK_SPACE, SDL_SCANCODE_SPACE), Key::Space, {}},
        {key(SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_LSHIFT), Key::Left, {false, true, false}},
        {key(SDLK_RIGHT, SDL_SCANCODE_RIGHT, KMOD_RALT), Key::Right, {false, false, true}},
        {key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LCTRL), Key::Return, {true, false, false}},
        {key(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_RCTRL), Key::Return, {true, false, false}},
        {key(SDLK_o, SDL_SCANCODE_O, KMOD_LCTRL), Key::O, {true, false, false}},
        {key(SDLK_COMMA, SDL_SCANCODE_COMMA, KMOD_LCTRL), Key::Comma, {true, false, false}},
        // A Ukrainian layout gives "щ" on the O key and "б" on the comma key.
        {key(0x449, SDL_SCANCODE_O, KMOD_LCTRL), Key::O, {true, false, false}},
        {key(0x431, SDL_SCANCODE_COMMA, KMOD_LCTRL), Key::Comma, {true, false, false}},
        {key(0x44c, SDL_SCANCODE_M), Key::M, {}},
        // A Latin letter of another layout stays that letter.
        {key(SDLK_q, SDL_SCANCODE_A, KMOD_LCTRL), Key::Q, {true, false, false}},
        {key(SDLK_a, SDL_SCANCODE_Q, KMOD_LCTRL), Key::Other, {true, false, false}},
        // Super is not a modifier the rules know.
        {key(SDLK_f, SDL_SCANCODE_F, KMOD_LGUI), Key::F, {}},
    };
    for (const auto& c : cases) {
        auto press = gui_host::key_press_of(c.event);
        EXPECT_EQ(press.key, c.key) << c.event.keysym.sym;
        EXPECT_EQ(press.mods, c.mods) << c.event.keysym.sym;
    }
}

// The scale is the dpi divided by 96, so 144 gives 1.5 and 120 gives 1.25, and the result is held
// between 0.5 and 4: 960 dpi would be 10 and gives 4. A usable dpi wins even when it means 1 and
// GDK's scale says 2; an unusable one leaves the choice to GDK's scale, and then to 1.
TEST(PixelsPerPoint, the_x_resources_dpi_wins_then_gdk_scale_then_one) {
    struct Case {
        const char* resources;
        const char* gdk_scale;  // null: unset
        float expected;
    } cases[] = {
        {"", nullptr, 1},
        {"Xft.dpi:\t192\n", nullptr, 2},
        {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", nullptr, 1.5f},
        {"Xft.dpi: 120", nullptr, 1.25f},
        {"Xft.dpi:\t192.0\n", nullptr, 2},
        {"Xft.dpi:\t192\n", "3", 2},
        {"Xft.dpi:\t96\n", "2", 1},
        {"", "2", 2},
        {"", "1.5", 1.5f},
        // A later entry replaces an earlier one, as in the X resource database.
        {"Xft.dpi:\t96\nXft.dpi:\t192\n", nullptr, 2},
        // What is not a positive number says nothing.
        {"Xft.dpi:\tlarge\n", "2", 2},
        {"Xft.dpi:\t0\n", "2", 2},
        {"Xft.dpi:\t-192\n", nullptr, 1},
        {"Xft.dpis:\t192\nXXft.dpi:\t192\n", nullptr, 1},
        {"Xft.dpi:\t192 dots\n", nullptr, 1},
        {"", "", 1},
        {"", "2x", 1},
        {"", "0", 1},
        {"", "-2", 1},
        {"", "nan", 1},
        {"", "inf", 1},
        // Beyond any screen: held to the nearest sane scale.
        {"Xft.dpi:\t960\n", nullptr, 4},
        {"", "0.25", 0.5f},
    };
    for (const auto& c : cases) {
        // The expected values are exact in binary, so the comparison's small tolerance only
        // absorbs rounding in the division.
        EXPECT_FLOAT_EQ(gui_host::pixels_per_point(c.resources, c.gdk_scale), c.expected)
            << c.resources << " / " << (c.gdk_scale ? c.gdk_scale : "unset");
    }
}

}  // namespace
}  // namespace velmora
