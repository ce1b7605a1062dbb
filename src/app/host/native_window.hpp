// What the desktop needs of the main window beyond SDL: its X11 id, for the
// dialogs that belong to it, bringing it forward, and full screen where no
// window manager makes it. Main thread only.
#pragma once

#include <SDL.h>

#include <optional>

#include "app/host/window_fit.hpp"

namespace velmora::gui_host {

// The window's X11 id; 0 when SDL runs on another video driver.
unsigned long x11_id(SDL_Window* window);

// Restores the window when minimised and asks for it to be raised and focused
// (the window manager may still refuse the focus).
void bring_forward(SDL_Window* window);

// The part of display `display` that windows may take: the screen less the
// panels a window manager keeps free (the whole screen on a bare X server);
// none when SDL cannot tell.
std::optional<host::Rect> usable_area(int display);

// Gives `window` the inner size `wanted`, shrunk to the usable area of its
// display and moved the least to lie inside it.
void resize_inside(SDL_Window* window, host::Size wanted);

// Whether a window manager runs on the window's X screen and says it carries
// out the EWMH hint named `hint` (an atom's name, as "_NET_WM_MOVERESIZE").
// False off X11.
bool window_manager_offers(SDL_Window* window, const char* hint);

// Full screen for the main window. Where a window manager makes windows full
// screen, SDL asks it to; on a bare X server, where SDL's request would go
// unanswered, the window is laid over its display here, and given its place and
// size back as it leaves.
class FullScreen {
public:
    void set(SDL_Window* window, bool on);
    bool on(SDL_Window* window) const;
    // Laid over the display here: the window manager's moves do not apply.
    bool by_hand() const { return windowed_.has_value(); }

private:
    std::optional<SDL_Rect> windowed_;  // the place and size to give back
};

// Call before destroying a window other than the main one. Another thread's
// SDL_PushEvent wakes the waiting loop with an X message to the newest window,
// chosen as the wait began: that may be `window`, with its message still on its
// way. This waits for any wake in flight (SDL sends it holding the lock that
// every push takes), then for the X server to have read it, so the window is
// destroyed after, never before, the message that names it. Wakes sent later
// go to no window: the loop is not waiting.
void let_wakes_land(SDL_Window* window);

}  // namespace velmora::gui_host
