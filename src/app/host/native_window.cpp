/*
 * Answers questions about a window's X screen and changes its place, size and stacking through
 * SDL. The helpers x11_display and items sit underneath: window_manager_offers reads root-window
 * properties with them, and FullScreen::set uses its answer to pick SDL's full screen or a window
 * laid over the display by hand. Off X11 the queries give null, 0 or false, which leaves the work
 * to SDL alone.
 */
#include "app/host/native_window.hpp"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace velmora::gui_host {
namespace {

// The X connection SDL drives `window` with; null off X11.
Display* x11_display(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads the version from the struct to know its layout, so this must come before the
    // query, which fails without it.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    return info.info.x11.display;
}

// A property of 32-bit items (windows or atoms) of `owner`, of type `type`;
// empty when it is not there.
std::vector<unsigned long> items(Display* display, Window owner, const char* name, Atom type) {
    // True looks the atom up without creating it; a name that was never interned cannot be the
    // name of a property.
    const Atom property = XInternAtom(display, name, True);
    if (property == None)
        return {};
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 4096 items are read from the start of the
    // property.
    if (XGetWindowProperty(display, owner, property, 0, 4096, False, type, &actual, &format, &count, &after,
                           &data) != Success)
        return {};
    std::vector<unsigned long> found;
    // With another type on the property the call still succeeds but reports that type and no
    // items, so both type and format are checked before the cast.
    if (data != nullptr && actual == type && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);  // Xlib's 32-bit items are longs
        found.assign(values, values + count);
    }
    if (data != nullptr)
        XFree(data);
    return found;
}

int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

// A running window manager names a window of its own on the root window, and
// that window names itself (EWMH). One that ended may have left its name behind,
// for a window that is gone (the X error is expected, not logged) or reused.
bool window_manager_runs(Display* display, Window root) {
    const auto named = items(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (named.empty())
        return false;
    // Errors of earlier requests arrive here, while the former handler still stands, so the silent
    // one does not swallow them.
    XSync(display, False);
    // The handler holds for the whole process, and Xlib's default one ends the process on an
    // error, so it is replaced only around this one read.
    const XErrorHandler before = XSetErrorHandler(ignore_error);
    const auto itself = items(display, named.front(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    XSync(display, False);
    XSetErrorHandler(before);
    // If the root names window 0x40 and that id now belongs to some other window, 0x40 does not
    // name itself and the answer is false.
    return !itself.empty() && itself.front() == named.front();
}

}  // namespace

std::optional<host::Rect> usable_area(int display) {
    SDL_Rect area;
    if (SDL_GetDisplayUsableBounds(display, &area) != 0 || area.w <= 0 || area.h <= 0)
        return std::nullopt;
    return host::Rect{area.x, area.y, area.w, area.h};
}

void resize_inside(SDL_Window* window, host::Size wanted) {
    // The rectangle starts with the wanted size at the window's present position; without a usable
    // area it is applied unshrunk and nothing moves.
    host::Rect at{0, 0, wanted.width, wanted.height};
    SDL_GetWindowPosition(window, &at.x, &at.y);
    const auto usable = usable_area(SDL_GetWindowDisplayIndex(window));
    if (usable) {
        host::Size minimum;
        SDL_GetWindowMinimumSize(window, &minimum.width, &minimum.height);
        const host::Rect before = at;
        at = host::keep_inside(at, minimum, *usable);
        if (at.x != before.x || at.y != before.y)
            SDL_SetWindowPosition(window, at.x, at.y);
    }
    SDL_SetWindowSize(window, at.width, at.height);
}

unsigned long x11_id(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

bool window_manager_offers(SDL_Window* window, const char* hint) {
    Display* display = x11_display(window);
    if (display == nullptr)
        return false;
    const Window root = DefaultRootWindow(display);
    const Atom wanted = XInternAtom(display, hint, True);
    // A window manager that ended may have left its list of hints on the root window, so the list
    // counts only while one runs.
    if (wanted == None || !window_manager_runs(display, root))
        return false;
    const auto supported = items(display, root, "_NET_SUPPORTED", XA_ATOM);
    return std::ranges::find(supported, wanted) != supported.end();
}

void FullScreen::set(SDL_Window* window, bool on) {
    // Besides saving work, this protects the stored rectangle: a second call with true would
    // otherwise save the full-screen bounds as the place to give back.
    if (on == this->on(window))
        return;
    if (!on) {
        // Nothing stored means that SDL made the window full screen, so SDL must undo it.
        if (!windowed_) {
            SDL_SetWindowFullscreen(window, 0);
            return;
        }
        SDL_SetWindowSize(window, windowed_->w, windowed_->h);
        SDL_SetWindowPosition(window, windowed_->x, windowed_->y);
        windowed_.reset();
        return;
    }
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect bounds{};
    // The window is laid over by hand only on X11, with no window manager offering full screen and
    // with the display's bounds known; otherwise SDL is asked.
    if (x11_display(window) == nullptr || window_manager_offers(window, "_NET_WM_STATE_FULLSCREEN") ||
        display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    SDL_Rect windowed{};
    SDL_GetWindowPosition(window, &windowed.x, &windowed.y);
    SDL_GetWindowSize(window, &windowed.w, &windowed.h);
    windowed_ = windowed;
    // Bounds are in desktop coordinates: a display to the right of one 1920 wide starts at x 1920,
    // so the window stays on its own display.
    SDL_SetWindowPosition(window, bounds.x, bounds.y);
    SDL_SetWindowSize(window, bounds.w, bounds.h);
}

bool FullScreen::on(SDL_Window* window) const {
    // The desktop full-screen flag includes the SDL_WINDOW_FULLSCREEN bit, so this test covers
    // both of SDL's modes.
    return windowed_ || (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
}

void bring_forward(SDL_Window* window) {
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0)
        SDL_RestoreWindow(window);
    SDL_RaiseWindow(window);
}

void let_wakes_land(SDL_Window* window) {
    // Registered once for the process, since each registration uses up a number from SDL's limited
    // range; the value is -1 when none is left.
    static const Uint32 barrier = SDL_RegisterEvents(1);
    if (barrier != static_cast<Uint32>(-1)) {
        SDL_Event event{};
        event.type = barrier;
        // The push waits for the queue's lock; the flush then removes only the barrier, so the
        // loop does not see it and other events stay queued.
        if (SDL_PushEvent(&event) == 1)
            SDL_FlushEvent(barrier);
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        XSync(info.info.x11.display, False);
}

}  // namespace velmora::gui_host
