// Drops on an X window as a file manager does: by the X drag-and-drop protocol
// (XDND, version 5), from an unmapped window on a connection of its own, so
// that it can wait for the target's answers on any thread while the program
// under test goes on handling its own events. Apart from the loop test, like
// x_late_wake.cpp: Xlib's macros clash with the names the test's headers use.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The next event for this connection, or false once `deadline` passed.
bool next_event(Display* display, Clock::time_point deadline, XEvent& event) {
    while (XPending(display) == 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) < 0)
            return false;
    }
    XNextEvent(display, &event);
    return true;
}

void send_xdnd(Display* display, Window target, const char* message, long l1, long l2, long l3, long l4,
               Window source) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// Gives the dropped data to the target that asked for it as `type`.
void answer(Display* display, const XSelectionRequestEvent& request, Atom type, std::string_view data) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    if (request.target == type && request.property != None) {
        XChangeProperty(display, request.requestor, request.property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        reply.xselection.property = request.property;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

}  // namespace

unsigned long x_window_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

std::expected<void, std::string> x_drop(unsigned long target, std::string_view type_name,
                                        std::string_view data) {
    const std::unique_ptr<Display, CloseDisplay> connection(XOpenDisplay(nullptr));
    if (!connection)
        return std::unexpected("no X display");
    Display* display = connection.get();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    const Window root = DefaultRootWindow(display);
    const Window source =
        XCreateWindow(display, root, 0, 0, 1, 1, 0, CopyFromParent, InputOnly, nullptr, 0, nullptr);
    const Atom type = XInternAtom(display, std::string(type_name).c_str(), False);
    XSetSelectionOwner(display, XInternAtom(display, "XdndSelection", False), source, CurrentTime);

    // A drag takes only windows that say which version of the protocol they know.
    Atom aware_type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* version = nullptr;
    XGetWindowProperty(display, target, XInternAtom(display, "XdndAware", False), 0, 1, False, XA_ATOM,
                       &aware_type, &format, &count, &left, &version);
    const bool aware = count == 1 && *reinterpret_cast<long*>(version) >= 5;
    XFree(version);
    if (!aware)
        return std::unexpected("the window takes no drops of version 5");

    // The pointer enters the window and stops just inside it.
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(display, target, root, 10, 10, &x, &y, &child);
    send_xdnd(display, target, "XdndEnter", 5L << 24, static_cast<long>(type), None, None, source);
    send_xdnd(display, target, "XdndPosition", 0, (x << 16) | y, CurrentTime,
              static_cast<long>(XInternAtom(display, "XdndActionCopy", False)), source);
    const Atom status = XInternAtom(display, "XdndStatus", False);
    const Atom finished = XInternAtom(display, "XdndFinished", False);
    bool dropped = false;
    for (XEvent event; next_event(display, deadline, event);) {
        if (event.type == SelectionRequest) {
            answer(display, event.xselectionrequest, type, data);
        } else if (event.type == ClientMessage && event.xclient.message_type == status) {
            if ((event.xclient.data.l[1] & 1) == 0)
                return std::unexpected("the window refused " + std::string(type_name));
            if (!std::exchange(dropped, true))
                send_xdnd(display, target, "XdndDrop", 0, CurrentTime, 0, 0, source);
        } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
            if ((event.xclient.data.l[1] & 1) == 0)
                return std::unexpected("the window did not take the drop");
            return {};
        }
    }
    return std::unexpected("no answer from the window within 20 s");
}

}  // namespace velmora
