#include "app/click_monitor/click_monitor.hpp"

#include <SDL.h>
#include <unistd.h>

#include "kit/input/press_queue.hpp"

namespace velmora::click_monitor {

std::atomic<bool> MONITOR_INSTALLED{false};

namespace {

// Called by SDL for every event it queues, on the thread that queues it (the
// main thread's event pump for input). It only records; the event goes on.
int record_left_press(void*, SDL_Event* event) {
    if (event->type == SDL_MOUSEBUTTONDOWN && event->button.button == SDL_BUTTON_LEFT) {
        appkit_input::QUEUE.push(event->button.clicks, appkit_input::Clock::now());
    }
    return 1;
}

bool on_main_thread() {
    return ::gettid() == ::getpid();
}

}  // namespace

bool install_click_monitor() {
    if (!on_main_thread())
        return false;
    if (MONITOR_INSTALLED.exchange(true))
        return true;  // never a second watch
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) {
        MONITOR_INSTALLED.store(false);
        return false;
    }
    SDL_AddEventWatch(record_left_press, nullptr);
    return true;
}

bool install_click_monitor_or_warn(std::FILE* err) {
    if (install_click_monitor())
        return true;
    std::fwrite(MISSING_LINE.data(), 1, MISSING_LINE.size(), err);
    std::fflush(err);
    return false;
}

double double_click_seconds() {
    // SDL reads the hint the same way: a non-empty value is whole milliseconds.
    const char* hint = SDL_GetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME);
    if (hint == nullptr || *hint == '\0')
        return 0.5;
    return SDL_atoi(hint) / 1000.0;
}

}  // namespace velmora::click_monitor
