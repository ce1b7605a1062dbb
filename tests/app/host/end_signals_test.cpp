// The signals that end a session, raised in this process: each wakes the frame
// loop from the watch's thread and dismisses a modal dialog from inside its
// main loop on GLib's default context, on that loop's thread; once one came, a
// later dialog must not open.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "app/host/end_signals.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

struct Nested {
    int signal = 0;
    GMainLoop* loop = nullptr;
    bool timed_out = false;
};

TEST(EndSignals, each_signal_wakes_the_loop_and_dismisses_the_open_dialog_on_its_thread) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::atomic<int> wakes = 0;
        host::EndSignals end([&wakes] { ++wakes; });
        Nested nested{signal, g_main_loop_new(nullptr, FALSE)};
        std::thread::id dismissed_on;
        {
            const host::EndSignals::Modal modal(&end, [&] {
                dismissed_on = std::this_thread::get_id();
                g_main_loop_quit(nested.loop);
            });
            ASSERT_FALSE(modal.ended());
            // Raised from inside the dialog's loop, as a signal comes while it waits.
            g_idle_add(
                [](gpointer data) {
                    std::raise(static_cast<Nested*>(data)->signal);
                    return G_SOURCE_REMOVE;
                },
                &nested);
            // Only a dialog never dismissed gets here.
            const guint limit = g_timeout_add_seconds(
                60,
                [](gpointer data) {
                    auto* stuck = static_cast<Nested*>(data);
                    stuck->timed_out = true;
                    g_main_loop_quit(stuck->loop);
                    return G_SOURCE_REMOVE;
                },
                &nested);
            g_main_loop_run(nested.loop);
            if (!nested.timed_out)
                g_source_remove(limit);
        }
        g_main_loop_unref(nested.loop);
        EXPECT_FALSE(nested.timed_out) << "the dialog stayed open";
        EXPECT_EQ(dismissed_on, std::this_thread::get_id());
        for (auto until = std::chrono::steady_clock::now() + 30s;
             wakes == 0 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(wakes, 1);
        EXPECT_TRUE(end.came());
        const host::EndSignals::Modal later(&end, [] {});
        EXPECT_TRUE(later.ended());
    }
}

}  // namespace
}  // namespace velmora
