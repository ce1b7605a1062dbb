// The signals that end a session (SIGTERM, SIGINT, SIGHUP) end the player the
// way its own quit does, in every state. GLib catches them (its handler only
// marks a signal and wakes a main context); the frame loop, woken from a thread
// of this watch, then quits between frames, never in the middle of a save. A
// modal dialog keeps the main thread in a main loop of its own on GLib's default
// context: there the signal dismisses the dialog, so that the frame loop runs again.
#pragma once

#include <glib.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace velmora::host {

class EndSignals {
public:
    // Catches the signals from now on. `wake` is called on the watch's own thread
    // at each of them; it must interrupt the frame loop's wait.
    explicit EndSignals(std::function<void()> wake);
    // The signals' default action again.
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // True once one of the signals came. Any thread.
    bool came() const { return came_.load(); }

    // A modal dialog's time on screen, main thread only. While it lives, a
    // signal calls `dismiss` (once, on the main thread, from inside the dialog's
    // main loop); the dialog then ends as if cancelled.
    class Modal {
    public:
        // `end` may be null: no signal is watched.
        Modal(EndSignals* end, std::function<void()> dismiss);
        ~Modal();
        Modal(const Modal&) = delete;
        Modal& operator=(const Modal&) = delete;
        // True when a signal came before the dialog opened: it must not open.
        bool ended() const { return end_ != nullptr && end_->came(); }

    private:
        EndSignals* end_;
    };

private:
    static gboolean on_watch_thread(gpointer self);
    static gboolean on_main_thread(gpointer self);
    void watch();

    std::function<void()> wake_;
    std::atomic<bool> came_ = false;
    std::function<void()> dismiss_;  // main thread only; the open modal dialog's
    GMainContext* context_;          // the watch's own
    GMainLoop* loop_;
    std::vector<GSource*> sources_;  // each signal's, in the watch's context and in the default one
    std::thread thread_;
};

}  // namespace velmora::host
