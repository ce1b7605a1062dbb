#include "app/host/x_errors.hpp"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <cstdio>

namespace velmora::x_errors {
namespace {

// Xlib's handler is the process's; so are these. Errors are reported on whatever
// thread talks to its connection.
std::atomic<Display*> toolkit_display{nullptr};
std::atomic<XErrorHandler> toolkit_handler{nullptr};

// SDL wakes its waiting loop from other threads by sending an event to one of
// the player's own windows, chosen as the loop began to wait. A thread that
// loses the processor between choosing and sending can send it after that
// window is gone, however long the window is kept. The wake's event is in SDL's
// queue either way, and the loop, running by then, takes it: only the message
// to the server is lost, and nothing is worth a line on standard error.
bool wake_to_a_window_gone(const XErrorEvent& error) {
    return error.error_code == BadWindow && error.request_code == X_SendEvent;
}

int on_error(Display* display, XErrorEvent* error) {
    XErrorHandler toolkit = toolkit_handler.load();
    if (toolkit != nullptr && display == toolkit_display.load())
        return toolkit(display, error);
    if (wake_to_a_window_gone(*error))
        return 0;
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "velmora: X error, carrying on: %s (request %d.%d, resource 0x%lx)\n", text,
                 int(error->request_code), int(error->minor_code), error->resourceid);
    return 0;
}

}  // namespace

void log_and_carry_on() {
    XSetErrorHandler(on_error);
}

void log_and_carry_on_beside(_XDisplay* toolkit) {
    XErrorHandler previous = XSetErrorHandler(on_error);
    if (previous == on_error)
        return;
    toolkit_display.store(toolkit);
    toolkit_handler.store(previous);
}

}  // namespace velmora::x_errors
