#include "app/host/native_window.hpp"

#include <SDL_syswm.h>

namespace velmora::gui_host {

unsigned long x11_id(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

}  // namespace velmora::gui_host
