// Ending a GLib main loop that runs on a thread of its own, from another thread.
#pragma once

#include <glib.h>

namespace velmora::glib {

// Asks `loop`, run in `context` on its own thread, to return; the caller then
// joins that thread.
inline void quit_from_outside(GMainContext* context, GMainLoop* loop) {
    g_main_context_invoke(
        context,
        [](gpointer running) {
            g_main_loop_quit(static_cast<GMainLoop*>(running));
            return G_SOURCE_REMOVE;
        },
        loop);
}

}  // namespace velmora::glib
