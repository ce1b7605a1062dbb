/*
 * Gives each signal two GLib sources: one in a private context served by the watch thread, which
 * calls wake_, and one in the default context, which dismisses the open modal dialog. Both set
 * came_, the atomic flag the threads share.
 */
#include "app/host/end_signals.hpp"

#include <glib-unix.h>

#include <csignal>
#include <utility>

#include "app/glib/loop.hpp"

namespace velmora::host {
namespace {

constexpr int ending_signals[] = {SIGTERM, SIGINT, SIGHUP};

GSource* attach(int signal, GSourceFunc callback, gpointer data, GMainContext* context) {
    GSource* source = g_unix_signal_source_new(signal);
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, context);
    return source;
}

}  // namespace

EndSignals::EndSignals(std::function<void()> wake)
    : wake_(std::move(wake)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    // GLib installs its handler here, before the constructor returns. Both sources
    // of a signal see each delivery of it.
    for (const int signal : ending_signals) {
        sources_.push_back(attach(signal, on_watch_thread, this, context_));
        sources_.push_back(attach(signal, on_main_thread, this, g_main_context_default()));
    }
    // Started last, when the loop exists and sources_ is complete.
    thread_ = std::thread([this] { watch(); });
}

EndSignals::~EndSignals() {
    // The sources go first, so no new callback is dispatched; the thread is joined before the loop
    // and context it uses are released.
    for (GSource* source : sources_) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    glib::quit_from_outside(context_, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void EndSignals::watch() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
}

gboolean EndSignals::on_watch_thread(gpointer self) {
    auto* end = static_cast<EndSignals*>(self);
    // Set before the wake, so that whoever wakes up already finds it true.
    end->came_.store(true);
    if (end->wake_)
        end->wake_();
    return G_SOURCE_CONTINUE;
}

// Runs wherever the main thread iterates GLib's default context: in practice
// only inside a modal dialog's loop.
gboolean EndSignals::on_main_thread(gpointer self) {
    auto* end = static_cast<EndSignals*>(self);
    end->came_.store(true);
    // Emptied before the call, so a second signal does not dismiss the same dialog again.
    if (auto dismiss = std::exchange(end->dismiss_, {}))
        dismiss();
    return G_SOURCE_CONTINUE;
}

// There is a single dismiss_ slot, so one Modal at a time: a second would replace the first's
// callback and clear it on leaving.
EndSignals::Modal::Modal(EndSignals* end, std::function<void()> dismiss) : end_(end) {
    if (end_ != nullptr)
        end_->dismiss_ = std::move(dismiss);
}

EndSignals::Modal::~Modal() {
    if (end_ != nullptr)
        end_->dismiss_ = {};
}

}  // namespace velmora::host
