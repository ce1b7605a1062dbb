// Files the desktop opens with the running player. A second start with file
// arguments hands them over the session bus (GIO GApplication) and ends; the
// running one queues each request as a batch in PENDING and wakes the GUI for the
// frame loop. A second start without files asks the running player to come
// forward instead. Without a session bus every start runs on its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace velmora::opened {

using Paths = std::vector<std::filesystem::path>;

// The bus name the running instance owns.
inline constexpr std::string_view APP_ID = "org.velmora.Velmora";

// Paths delivered and not yet taken by the frame loop, one batch per request.
struct Pending {
    std::mutex mutex;
    std::vector<Paths> batches;  // Guarded by mutex.
};
extern Pending PENDING;

// Sets the repaint request for the main window, once; later calls are ignored.
// Before it is set, queued requests wait for the first frame. `wake` must be
// safe to call from any thread.
void set_wake(std::function<void()> wake);

// Appends one batch to PENDING and asks for a repaint; an empty batch does nothing.
void queue_batch(Paths paths);

// Every queued path of every batch, in arrival order; PENDING is left empty.
Paths take_all();

enum class Start : std::uint8_t {
    Primary,  // this process receives the desktop's later opens
    // The files, or without files the request to come forward, went to the
    // running instance: end with exit code 0.
    Handed,
    Standalone,  // no session bus, or the running instance could not be reached
};

// Whether the desktop's session bus is there to be reached: its address is
// given (and is not "disabled:"), or its socket is in the runtime folder.
bool session_bus_present();

// At start-up, on the main thread, before any other thread, and before GLib,
// SDL or GTK first look for the session bus, with the command-line paths made
// absolute. Never waits for the running instance beyond handing the request to
// the bus. Without a session bus it sets the bus address to "disabled:" for the
// rest of the process: otherwise GIO, and libdbus under SDL, would each have
// dbus-launch start a bus for the X display, which no one else shares and which
// outlives the player, with the accessibility daemons it starts for GTK.
Start install(const Paths& paths);

// Carries out the open requests that arrived over the bus, without waiting.
// Main thread, once a frame, before the frame takes the opened files.
void pump();

// Whether a later start asked the player to come forward since the previous
// call. Main thread, after pump().
bool take_activation();

}  // namespace velmora::opened
