#include "app/host/gdk_keyboard_focus.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace velmora::host {
namespace {

bool window_manager_activates(GdkWindow* window) {
    return gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(window),
                                               gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
}

gboolean on_mapped(GtkWidget* dialog, GdkEvent*, gpointer) {
    give_keyboard(gtk_widget_get_window(dialog));
    return FALSE;
}

}  // namespace

void take_keyboard_on_map(GtkWindow* dialog) {
    g_signal_connect(dialog, "map-event", G_CALLBACK(on_mapped), nullptr);
}

void give_keyboard(GdkWindow* window) {
    if (window == nullptr || !GDK_IS_X11_WINDOW(window) || window_manager_activates(window))
        return;
    GdkDisplay* display = gdk_window_get_display(window);
    Display* x = gdk_x11_display_get_xdisplay(display);
    const Window id = gdk_x11_window_get_xid(window);
    // The server refuses the focus to a window that is not viewable, and the
    // player's window may go at any moment: its errors stay in GDK's trap.
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, id, &attributes) != 0 && attributes.map_state == IsViewable)
        XSetInputFocus(x, id, RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
    gdk_display_flush(display);
}

}  // namespace velmora::host
