#include "app/host/keyboard_focus.hpp"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "app/host/native_window.hpp"

namespace velmora::gui_host {

void give_keyboard(SDL_Window* window) {
    if (window == nullptr || window_manager_offers(window, "_NET_ACTIVE_WINDOW"))
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    Display* display = info.info.x11.display;
    const Window id = info.info.x11.window;
    // The server refuses the focus to a window that is not viewable. Should the
    // window go, the focus falls back to the root window, where the keys reach
    // the window under the pointer, rather than to none at all.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, id, &attributes) == 0 || attributes.map_state != IsViewable)
        return;
    XSetInputFocus(display, id, RevertToParent, CurrentTime);
    XFlush(display);
}

}  // namespace velmora::gui_host
