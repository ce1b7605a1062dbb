// The monitor is a process-wide, install-once hook, so one test walks its life
// in order. SDL runs with its event subsystem only (no display needed).
#include "app/click_monitor/click_monitor.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>

#include "kit/input/press_queue.hpp"

namespace {

using velmora::click_monitor::install_click_monitor;
using velmora::click_monitor::MONITOR_INSTALLED;

// The text written to the stream is the result here, and install's return value is dropped. The
// pointer and size from open_memstream hold the final text only once the stream is flushed or
// closed, so fclose must come before the copy. The buffer then belongs to the caller, hence the
// free.
std::string warning_of(bool (*install)(std::FILE*)) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* err = open_memstream(&text, &size);
    install(err);
    std::fclose(err);
    std::string written(text, size);
    std::free(text);
    return written;
}

// SDL_PushEvent returns 1 for a queued event and 0 for a filtered one, so the check also fails if
// a hook swallows the event.
void push_button(Uint32 type, Uint8 button, Uint8 clicks) {
    SDL_Event event{};
    event.type = type;
    event.button.type = type;
    event.button.button = button;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = clicks;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

TEST(ClickMonitor, installs_once_on_the_main_thread_and_records_each_left_press_once) {
    const auto install_or_warn = [](std::FILE* err) {
        return velmora::click_monitor::install_click_monitor_or_warn(err);
    };

    // Off the main thread: refused, and the flag is left alone.
    std::string from_worker;
    // The join ends the worker before from_worker is read, so the string needs no lock.
    std::thread([&] { from_worker = warning_of(install_or_warn); }).join();
    EXPECT_EQ(from_worker,
              "velmora: the click monitor was not installed; double clicks will count as single ones\n");
    EXPECT_FALSE(MONITOR_INSTALLED.load());

    // Before SDL's event loop runs there is nothing to watch: refused, flag cleared.
    EXPECT_FALSE(install_click_monitor());
    EXPECT_FALSE(MONITOR_INSTALLED.load());

    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    // Success here also shows that the two refusals above did not use up the single installation.
    EXPECT_EQ(warning_of(install_or_warn), "");
    EXPECT_TRUE(install_click_monitor()) << "a second call reports the monitor in place";
    EXPECT_TRUE(MONITOR_INSTALLED.load());

    // Drops whatever is already queued, so that the size checked below counts only the pushes of
    // this test.
    appkit_input::QUEUE.take();
    const auto before = appkit_input::Clock::now();
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 2);
    push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 2);
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1);
    // A click count of 0 must come out as 1, which the check of presses[1] expects.
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 0);
    const auto after = appkit_input::Clock::now();

    const auto presses = appkit_input::QUEUE.take();
    ASSERT_EQ(presses.size(), 2u) << "left presses only, each once";
    EXPECT_EQ(presses[0].clicks, 2u);
    EXPECT_EQ(presses[1].clicks, 1u);
    // The queue was emptied before any SDL_PollEvent, so these times must have been taken during
    // the pushes, between the two clock readings.
    for (const auto& press : presses) {
        EXPECT_GE(press.at, before);
        EXPECT_LE(press.at, after);
    }
    // Consecutive numbers show that the release and the right press in between used none up.
    EXPECT_EQ(presses[1].seq, presses[0].seq + 1);

    // The events themselves still reach the application, unchanged.
    int delivered = 0;
    // Two left presses and one right press make three; the release adds 0.
    for (SDL_Event event; SDL_PollEvent(&event);)
        delivered += event.type == SDL_MOUSEBUTTONDOWN;
    EXPECT_EQ(delivered, 3);
    SDL_Quit();
}

TEST(ClickMonitor, double_click_time_follows_the_hint_sdl_counts_with) {
    const struct {
        const char* hint;
        double seconds;
    } cases[] = {{nullptr, 0.5}, {"", 0.5}, {"250", 0.25}, {"1200", 1.2}};
    for (const auto& c : cases) {
        // Override priority makes the value win over one from the environment. Unset and empty
        // both mean 0.5 s, while "250" is read as milliseconds and gives 0.25.
        SDL_SetHintWithPriority(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, c.hint, SDL_HINT_OVERRIDE);
        EXPECT_DOUBLE_EQ(velmora::click_monitor::double_click_seconds(), c.seconds)
            << (c.hint ? c.hint : "unset");
    }
    // Hints are process-wide, so the last case's 1200 ms would otherwise stay in force for later
    // tests.
    SDL_ResetHints();
}

}  // namespace
