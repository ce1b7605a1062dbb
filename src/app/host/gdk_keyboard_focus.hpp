// The open dialog's share of the keyboard focus where no window manager moves
// it (a bare X server): the dialog takes the keyboard as it maps, and gives it
// back to the window it belongs to as it closes. Under a window manager, which
// activates the dialog itself, and off X11, it changes nothing. GTK's thread only.
#pragma once

#include <gtk/gtk.h>

namespace velmora::host {

// Gives the keyboard to `dialog` each time it maps.
void take_keyboard_on_map(GtkWindow* dialog);

// Gives `window` (the player's own, seen through GDK) the keyboard when it is viewable.
void give_keyboard(GdkWindow* window);

}  // namespace velmora::host
