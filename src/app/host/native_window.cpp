#include "app/host/native_window.hpp"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace velmora::gui_host {

unsigned long x11_id(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

void bring_forward(SDL_Window* window) {
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0)
        SDL_RestoreWindow(window);
    SDL_RaiseWindow(window);
}

void let_wakes_land(SDL_Window* window) {
    static const Uint32 barrier = SDL_RegisterEvents(1);
    if (barrier != static_cast<Uint32>(-1)) {
        SDL_Event event{};
        event.type = barrier;
        if (SDL_PushEvent(&event) == 1)
            SDL_FlushEvent(barrier);
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        XSync(info.info.x11.display, False);
}

}  // namespace velmora::gui_host
