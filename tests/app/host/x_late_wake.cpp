// Apart from the loop test: Xlib's macros (None, Bool, Window) clash with the
// names the test's headers use.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace velmora {

void send_late_wake(SDL_Window* connection_of, unsigned long target) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(connection_of, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    Display* display = info.info.x11.display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "_SDL_WAKEUP", False);
    event.xclient.format = 8;
    XSendEvent(display, target, False, NoEventMask, &event);
    XSync(display, False);
}

}  // namespace velmora
