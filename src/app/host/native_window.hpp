// What the desktop needs of the main window beyond SDL: its X11 id, for the
// dialogs that belong to it, and bringing it forward. Main thread only.
#pragma once

#include <SDL.h>

namespace velmora::gui_host {

// The window's X11 id; 0 when SDL runs on another video driver.
unsigned long x11_id(SDL_Window* window);

// Restores the window when minimised and asks for it to be raised and focused
// (the window manager may still refuse the focus).
void bring_forward(SDL_Window* window);

// Call before destroying a window other than the main one. Another thread's
// SDL_PushEvent wakes the waiting loop with an X message to the newest window,
// chosen as the wait began: that may be `window`, with its message still on its
// way. This waits for any wake in flight (SDL sends it holding the lock that
// every push takes), then for the X server to have read it, so the window is
// destroyed after, never before, the message that names it. Wakes sent later
// go to no window: the loop is not waiting.
void let_wakes_land(SDL_Window* window);

}  // namespace velmora::gui_host
