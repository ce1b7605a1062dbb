#include "app/opened/opened.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/glib/owned.hpp"

namespace velmora::opened {

Pending PENDING;

namespace {

struct Wake {
    std::once_flag once;
    std::function<void()> call;  // written once, before `ready`
    std::atomic<bool> ready{false};
};
Wake WAKE;

// The primary instance's application and the main context its bus requests are
// dispatched on; both live for the rest of the process. Main thread only.
GApplication* PRIMARY = nullptr;
GMainContext* CONTEXT = nullptr;
bool ACTIVATED = false;

// How long a start waits for the running player on the session bus. A player
// that is stopped, or ends in the middle of the hand-over, would otherwise hold
// this start for D-Bus's 25 s.
constexpr auto answer_limit = std::chrono::seconds(3);

// The session bus address that names no bus.
constexpr const char* no_bus = "disabled:";

void wake_gui() {
    if (WAKE.ready.load(std::memory_order_acquire) && WAKE.call)
        WAKE.call();
}

// The "activate" signal of the primary instance: a start without files.
void activated(GApplication*, gpointer) {
    ACTIVATED = true;
    wake_gui();
}

// The "open" signal of the primary instance: files without a local path are skipped.
void open_files(GApplication*, GFile** files, gint count, gchar*, gpointer) {
    Paths paths;
    for (gint i = 0; i < count; ++i) {
        const glib::Text path(g_file_get_path(files[i]));
        if (path)
            paths.emplace_back(path.get());
    }
    queue_batch(std::move(paths));
}

// Cancels `cancellable` once `answer_limit` has passed, unless it goes first.
class Deadline {
public:
    explicit Deadline(GCancellable* cancellable)
        : watch_([cancellable](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any wakeup;
              std::unique_lock lock(mutex);
              if (!wakeup.wait_for(lock, stop, answer_limit, [] { return false; }))
                  g_cancellable_cancel(cancellable);
          }) {}

private:
    std::jthread watch_;  // asked to stop, and joined, when the deadline goes
};

// On standard error: this start goes on as a player of its own.
void say_not_handed(bool out_of_time, const GError* error) {
    if (out_of_time) {
        std::fprintf(stderr,
                     "velmora: the running player did not answer on the session bus within %lld s; "
                     "this one starts on its own\n",
                     static_cast<long long>(answer_limit.count()));
    } else {
        std::fprintf(stderr, "velmora: the session bus hand-over failed (%s); this one starts on its own\n",
                     error != nullptr ? error->message : "the request could not be sent");
    }
}

bool hand_over(GApplication* application, const Paths& paths, GCancellable* cancellable) {
    if (paths.empty())
        g_application_activate(application);
    std::vector<GFile*> files;
    for (const auto& path : paths)
        files.push_back(g_file_new_for_path(path.c_str()));
    if (!files.empty())
        g_application_open(application, files.data(), static_cast<gint>(files.size()), "");
    for (GFile* file : files)
        g_object_unref(file);
    // The request is sent asynchronously; it must leave before this process ends.
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    return bus != nullptr && g_dbus_connection_flush_sync(bus, cancellable, nullptr);
}

}  // namespace

void set_wake(std::function<void()> wake) {
    std::call_once(WAKE.once, [&] {
        WAKE.call = std::move(wake);
        WAKE.ready.store(true, std::memory_order_release);
    });
}

void queue_batch(Paths paths) {
    if (paths.empty())
        return;
    {
        std::lock_guard lock(PENDING.mutex);
        PENDING.batches.push_back(std::move(paths));
    }
    wake_gui();
}

Paths take_all() {
    std::vector<Paths> batches;
    {
        std::lock_guard lock(PENDING.mutex);
        batches.swap(PENDING.batches);
    }
    Paths all;
    for (auto& batch : batches) {
        for (auto& path : batch)
            all.push_back(std::move(path));
    }
    return all;
}

// GLib finds the session bus at DBUS_SESSION_BUS_ADDRESS, else at
// $XDG_RUNTIME_DIR/bus.
bool session_bus_present() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return std::string_view(address) != no_bus;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return false;
    struct stat status {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

Start install(const Paths& paths) {
    if (PRIMARY != nullptr)
        return Start::Primary;
    if (!session_bus_present()) {
        // Neither GLib nor libdbus starts a bus for this address.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", no_bus, 1);
        return Start::Standalone;
    }
    glib::Object<GApplication> application(
        g_application_new(std::string(APP_ID).c_str(), G_APPLICATION_HANDLES_OPEN));
    // Requests are dispatched on a context of our own, so pumping it from the
    // frame loop runs nothing that others attached to the default context.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    g_signal_connect(application.get(), "open", G_CALLBACK(open_files), nullptr);
    g_signal_connect(application.get(), "activate", G_CALLBACK(activated), nullptr);
    glib::Object<GCancellable> cancellable(g_cancellable_new());
    GError* error = nullptr;
    bool registered = false;
    bool handed = false;
    {
        Deadline deadline(cancellable.get());
        registered = g_application_register(application.get(), cancellable.get(), &error);
        if (registered && g_application_get_is_remote(application.get()))
            handed = hand_over(application.get(), paths, cancellable.get());
    }
    g_main_context_pop_thread_default(context);
    const bool remote = registered && g_application_get_is_remote(application.get());
    if (!registered || (remote && !handed))
        say_not_handed(g_cancellable_is_cancelled(cancellable.get()), error);
    g_clear_error(&error);
    if (!registered || remote) {
        application.reset();
        g_main_context_unref(context);
        return handed ? Start::Handed : Start::Standalone;
    }
    PRIMARY = application.release();
    CONTEXT = context;
    return Start::Primary;
}

void pump() {
    if (CONTEXT == nullptr)
        return;
    // Bounded, so a flood of requests cannot hold the frame.
    for (int i = 0; i < 64 && g_main_context_iteration(CONTEXT, FALSE); ++i) {
    }
}

bool take_activation() {
    return std::exchange(ACTIVATED, false);
}

}  // namespace velmora::opened
