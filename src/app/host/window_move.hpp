// Moving the main window by dragging its picture. The window manager moves it
// where it supports _NET_WM_MOVERESIZE (X11); elsewhere the window follows the
// pointer until the primary button is released. Main thread only.
#pragma once

#include <SDL.h>

namespace velmora::gui_host {

class WindowMove {
public:
    // Starts a move with the primary button held.
    void start(SDL_Window* window);
    // Give it every event: a follow-the-pointer move moves the window on motion
    // and ends at the release.
    void on_event(SDL_Window* window, const SDL_Event& event);
    bool following() const { return following_; }

private:
    bool following_ = false;
    int grab_x_ = 0;  // the pointer's offset from the window's corner, in screen pixels
    int grab_y_ = 0;
};

}  // namespace velmora::gui_host
