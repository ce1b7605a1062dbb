// The keyboard focus where no window manager moves it (a bare X server): the
// player gives it to the window in front of the user itself. Under a window
// manager, which SDL asks as it shows and raises a window, and off X11, it
// changes nothing. Main thread only.
#pragma once

#include <SDL.h>

namespace velmora::gui_host {

// Gives `window` the keyboard where no window manager activates windows, once
// the window is viewable; does nothing for a null window.
void give_keyboard(SDL_Window* window);

}  // namespace velmora::gui_host
