// The click monitor: an SDL event watch that sees every left-button press the
// application receives (any of its windows) and pushes SDL's click count with the
// moment it was seen onto appkit_input::QUEUE. The GUI gets the event unchanged.
// SDL counts clicks with its double-click time (SDL_HINT_MOUSE_DOUBLE_CLICK_TIME).
#pragma once

#include <atomic>
#include <cstdio>
#include <string_view>

namespace velmora::click_monitor {

// True from the moment an installation begins until it fails.
extern std::atomic<bool> MONITOR_INSTALLED;

inline constexpr std::string_view MISSING_LINE =
    "velmora: the click monitor was not installed; double clicks will count as single ones\n";

// Installs the monitor once; true when a monitor is in place after the call.
// False, with nothing changed, off the process's main thread; false when SDL's
// event subsystem is not running (a later call may try again). Must run after
// SDL_Init and is never undone while SDL runs.
bool install_click_monitor();

// install_click_monitor, writing MISSING_LINE to `err` when it fails; start-up
// goes on either way (every press then counts as a single click).
bool install_click_monitor_or_warn(std::FILE* err = stderr);

// The double-click time SDL counts clicks with, in seconds (the
// SDL_MOUSE_DOUBLE_CLICK_TIME hint in milliseconds, 0.5 when unset); pass it
// through appkit_input::interval_from_seconds.
double double_click_seconds();

}  // namespace velmora::click_monitor
