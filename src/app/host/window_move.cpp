#include "app/host/window_move.hpp"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstring>

#include "app/host/native_window.hpp"

namespace velmora::gui_host {
namespace {

constexpr long net_wm_moveresize_move = 8;

// Hands the move to the window manager. False when there is none that can take it.
bool ask_window_manager(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    Display* display = info.info.x11.display;
    Window own = info.info.x11.window;
    Window root = DefaultRootWindow(display);
    if (!window_manager_offers(window, "_NET_WM_MOVERESIZE"))
        return false;
    Atom moveresize = XInternAtom(display, "_NET_WM_MOVERESIZE", True);

    Window root_back = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, root, &root_back, &child, &root_x, &root_y, &x, &y, &mask))
        return false;

    // The window manager can only grab the pointer once we let go of it.
    SDL_CaptureMouse(SDL_FALSE);
    XUngrabPointer(display, CurrentTime);

    XEvent message;
    std::memset(&message, 0, sizeof message);
    message.xclient.type = ClientMessage;
    message.xclient.window = own;
    message.xclient.message_type = moveresize;
    message.xclient.format = 32;
    message.xclient.data.l[0] = root_x;
    message.xclient.data.l[1] = root_y;
    message.xclient.data.l[2] = net_wm_moveresize_move;
    message.xclient.data.l[3] = Button1;
    message.xclient.data.l[4] = 1;  // a normal application asks
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);

    // The real release goes to the window manager. Without one of our own, SDL and
    // the GUI would hold the button down (and grab the pointer) after the move.
    XEvent release;
    std::memset(&release, 0, sizeof release);
    release.xbutton.type = ButtonRelease;
    release.xbutton.display = display;
    release.xbutton.window = own;
    release.xbutton.root = root;
    release.xbutton.x = x;
    release.xbutton.y = y;
    release.xbutton.x_root = root_x;
    release.xbutton.y_root = root_y;
    release.xbutton.state = mask;
    release.xbutton.button = Button1;
    release.xbutton.same_screen = True;
    XTranslateCoordinates(display, root, own, root_x, root_y, &release.xbutton.x, &release.xbutton.y, &child);
    XSendEvent(display, own, False, ButtonReleaseMask, &release);
    XFlush(display);
    return true;
}

}  // namespace

void WindowMove::start(SDL_Window* window) {
    if (ask_window_manager(window))
        return;
    int pointer_x = 0, pointer_y = 0, window_x = 0, window_y = 0;
    if (!(SDL_GetGlobalMouseState(&pointer_x, &pointer_y) & SDL_BUTTON_LMASK))
        return;
    SDL_GetWindowPosition(window, &window_x, &window_y);
    grab_x_ = pointer_x - window_x;
    grab_y_ = pointer_y - window_y;
    following_ = true;
}

void WindowMove::on_event(SDL_Window* window, const SDL_Event& event) {
    if (!following_)
        return;
    if (event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT) {
        following_ = false;
        return;
    }
    if (event.type != SDL_MOUSEMOTION)
        return;
    int pointer_x = 0, pointer_y = 0;
    if (!(SDL_GetGlobalMouseState(&pointer_x, &pointer_y) & SDL_BUTTON_LMASK)) {
        following_ = false;
        return;
    }
    SDL_SetWindowPosition(window, pointer_x - grab_x_, pointer_y - grab_y_);
}

}  // namespace velmora::gui_host
