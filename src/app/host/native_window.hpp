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

}  // namespace velmora::gui_host
