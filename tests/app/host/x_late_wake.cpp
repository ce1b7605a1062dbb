// Apart from the loop test: Xlib's macros (None, Bool, Window) clash with the
// names the test's headers use.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace velmora {
namespace {

int errors = 0;  // during one late_wake_lands; main thread only

int count_error(Display*, XErrorEvent*) {
    ++errors;
    return 0;
}

}  // namespace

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

bool late_wake_lands(SDL_Window* connection_of, unsigned long target) {
    errors = 0;
    const XErrorHandler previous = XSetErrorHandler(count_error);
    send_late_wake(connection_of, target);
    XSetErrorHandler(previous);
    return errors == 0;
}

void take_x_events(SDL_Window* connection_of) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(connection_of, &info) && info.subsystem == SDL_SYSWM_X11)
        XSync(info.info.x11.display, False);
    SDL_PumpEvents();
}

}  // namespace velmora
