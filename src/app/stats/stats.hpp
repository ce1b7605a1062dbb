// The statistics log of the picture path. While VELMORA_STATS=1 switched it on
// at start-up, the deck, the painters, the picture slots, the central panel and
// the frame loop count what happens to pictures and frames into one shared
// window of counters, and about once a second the frame loop writes a summary
// line to standard error and to stats.log. Switched off, a sender pays one
// relaxed atomic read and nothing else.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmora::stats {

using Instant = std::chrono::steady_clock::time_point;
using Size = std::pair<std::uint64_t, std::uint64_t>;  // width, height in pixels

// One event for the window. Build one from its payload: `StatsEvent::Upload{bytes}`.
struct StatsEvent {
    struct Picture {       // a new picture taken from a deck
        bool gpu = false;  // the picture is painted on the GPU
        double decode_ms = 0;
        double decimate_ms = 0;
        double prep_ms = 0;
        Size size;
    };
    struct UiFrame {  // one frame of the frame loop and how long it took
        double ms = 0;
    };
    struct AreaSize {  // the picture area of the window
        Size size;
    };
    struct Upload {  // a picture copied to the GPU
        std::uint64_t bytes = 0;
    };
    struct Repaint {  // why a frame came
        std::string cause;
    };
    struct Deck {  // where the shown video stands
        bool playing = false;
        double clock = 0;  // seconds
    };

    using Kind = std::variant<Picture, UiFrame, AreaSize, Upload, Repaint, Deck>;
    Kind kind;

    template <class Payload>
    requires(!std::same_as<std::remove_cvref_t<Payload>, StatsEvent> &&
             std::constructible_from<Kind, Payload&&>) StatsEvent(Payload&& payload)
        : kind(std::forward<Payload>(payload)) {}  // NOLINT: implicit on purpose
};

enum class DeckState : std::uint8_t { None, Paused, Playing };

// The counters of one interval. An empty Window has every option absent, every
// sum and count 0, no deck and no repaint causes.
struct Window {
    std::optional<Size> picture_size;  // the last picture counted
    std::optional<Size> area_size;     // the last picture-area size reported
    double deck_first_clock = 0;       // seconds, at the shown video's first report
    DeckState deck_state = DeckState::None;
    double deck_last_clock = 0;                     // seconds, at its last report
    std::map<std::string, std::uint32_t> repaints;  // cause → how often
    double decode_ms = 0;
    double decimate_ms = 0;
    double prep_ms = 0;
    double ui_ms = 0;
    std::uint64_t upload_bytes = 0;
    std::uint32_t pictures = 0;
    std::uint32_t gpu_pictures = 0;
    std::uint32_t frames = 0;
    std::uint32_t uploads = 0;

    // Counts one event. The caller holds the state's lock.
    void add(const StatsEvent& event);
    // The summary line of this window over an interval of `seconds`.
    std::string line(double seconds) const;
};

struct State {
    Window window;                             // the current interval
    std::optional<std::filesystem::path> log;  // stats.log in the data folder
    Instant last;                              // when the last summary line was written
};

// A State behind its lock. The lock is held only while counting, and while a
// summary line is built and written.
struct Shared {
    std::mutex mutex;
    State state;  // Guarded by `mutex`.
};

// The slot of the process's one Shared, filled once at start-up and never emptied.
class StateSlot {
public:
    // Fills the slot; when it is already filled the new state is dropped.
    void fill(State state);
    // Null until filled; any thread.
    Shared* get() const { return shared_.load(std::memory_order_acquire); }

private:
    std::atomic<Shared*> shared_{nullptr};
};

// Set once at start-up, after STATE is filled and before any other thread
// starts; never cleared.
inline std::atomic<bool> ON{false};
inline StateSlot STATE;

// The one read a sender pays: `if (stats::on()) stats::send(...)`.
inline bool on() {
    return ON.load(std::memory_order_relaxed);
}

// Counts the event under the lock; nothing when STATE is empty. Any thread.
void send(const StatsEvent& event);

// An upload of `bytes` to the GPU, counted when statistics are on.
void count_upload(std::uint64_t bytes);

// Writes "stats: {line}" to standard error and, with a log, appends
// "{HH:MM:SS} {line}" to it (created 0666 before the umask; opened and closed
// for every line; never through a link, nor to a FIFO or a device). Every
// failure is ignored.
void write_line(const std::optional<std::filesystem::path>& log, std::string_view line);

// Start-up: fills STATE with `log`, an empty window and `now`, sets ON and
// writes "stats on, log {log}". Main thread, before any other thread starts.
void switch_on(const std::filesystem::path& log, Instant now);

}  // namespace velmora::stats
