// The engine: one thread, "conductor", that owns every open deck, carries out
// the user interface's Commands, runs the schedule and its inserts (preload,
// fade-in, play, fade-out, back to the main video), publishes a View and wakes
// the user interface only when what it shows has changed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/conductor/channel.hpp"
#include "app/conductor/command.hpp"
#include "app/conductor/view.hpp"
#include "app/media/deck.hpp"
#include "core/schedule/due.hpp"
#include "core/schedule/settings.hpp"

namespace velmora::conductor {

using Wake = std::function<void()>;  // asks the UI for a repaint; cheap, any thread
using Clock = std::function<velmora_core::schedule::Moment()>;  // local wall-clock time
using Mono = std::function<double()>;                           // monotonic seconds, never going back

// Everything the engine is given from outside.
struct Connections {
    Receiver commands;
    std::optional<std::filesystem::path> builtin;  // the built-in fragment, when found
    std::shared_ptr<SharedView> view;
    Wake wake;
    Clock clock;  // normally velmora::clock::now
    std::unique_ptr<media::DeckFactory> factory;
    Mono mono;  // empty: seconds since the engine was made, on the steady clock
    // Asked at every tick, before the clock is read: whether this player runs
    // the data folder's schedule (taking it over when the player that ran it has
    // let go). While not, this engine neither preloads nor starts any insert.
    // Empty: it always does.
    std::function<bool()> runs_schedule;
};

// Starts the detached thread "conductor", which builds a Conductor from these
// and runs it until Shutdown or until no sender is left. When the thread cannot
// be started the program stops with "the conductor thread" and the system's error.
void spawn(Connections connections);

// One insert preload slot.
struct Preload {
    struct Opening {  // the insert's file is being opened
        std::unique_ptr<media::Deck> deck;
    };
    struct Ready {  // paused at its first picture; picture limit, volume and mute applied
        std::unique_ptr<media::Deck> deck;
    };
    struct Failed {  // the error to show when the insert falls due
        std::string text;
    };
    std::variant<Opening, Ready, Failed> state;
};

// Stages of a run; the numbers are fixed.
enum class Stage : std::uint8_t { FadeIn = 0, Playing = 1, FadeOut = 2, Done = 3, Waiting = 255 };

// The running insert.
struct Run {
    std::unique_ptr<media::Deck> deck;  // taken from its preload slot once ready
    double stage_start = 0.0;           // engine monotonic seconds when the stage began
    Stage stage = Stage::Waiting;
    // While waiting, the insert's index in the settings and its slot, kept up to
    // date when the settings change; unused once the run holds its deck.
    std::size_t index = 0;
    // What the insert was when it fell due: a waiting run finds it again by
    // this, never by its old index, after the settings change.
    velmora_core::schedule::Identity identity;
    float alpha = 0.0F;        // insert picture opacity
    bool resume_main = false;  // the main deck was playing when the insert fell due
    bool leaving = false;      // SkipInsert was received
};

// What the user interface was last woken for. Floats are kept as bit patterns
// so that they compare bit for bit.
struct SeenDeck {
    std::string name;
    media::Size natural_size;
    std::uint64_t opening = 0;
    std::uint64_t duration_bits = 0;
    bool playing = false;
    std::optional<std::uint64_t> frame_serial;      // when it has a picture
    std::optional<std::uint64_t> paused_time_bits;  // its position, only when not playing
    friend bool operator==(const SeenDeck&, const SeenDeck&) = default;
};

struct Seen {
    std::optional<SeenDeck> main;
    std::optional<SeenDeck> insert;
    std::optional<std::uint64_t> error_serial;
    std::uint32_t alpha_bits = 0;
    std::uint32_t volume_bits = 0;
    bool insert_active = false;
    bool insert_playing = false;
    bool muted = false;

    static Seen of(const View& view);
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Longest wait of a run for its deck to become ready or fail; then the run ends
// with an error so the main video is not held paused for ever.
inline constexpr double insert_wait_limit = 10.0;  // seconds

// The engine's state. Engine thread only; tests drive it without a thread by
// calling tick().
class Conductor {
public:
    explicit Conductor(Connections connections);
    Conductor(const Conductor&) = delete;
    Conductor& operator=(const Conductor&) = delete;
    ~Conductor();

    // Ticks and sleeps until quit.
    void run();
    // One tick without its sleep; gives how long to sleep before the next one.
    std::chrono::nanoseconds tick();
    bool quitting() const { return quit_; }

    // Read-only looks for tests and benchmarks.
    const std::vector<std::optional<Preload>>& preloads() const { return preloads_; }
    const std::optional<Run>& insert() const { return insert_; }
    const velmora_core::schedule::Settings& settings() const { return settings_; }

private:
    // Makes sure the preload slot of insert `index` holds something.
    void open_insert(std::size_t index);
    // Ends a run taken out of the engine: stops its deck, resumes the main video
    // when it was playing, wakes the user interface.
    void finish(Run run);

    // The tick's steps, in order.
    void take_commands();                                                 // 1
    void poll_opening();                                                  // 2
    void poll_preloads();                                                 // 3
    velmora_core::schedule::Moment check_schedule();                      // 4, gives the tick's moment
    void keep_preload_window(const velmora_core::schedule::Moment& now);  // 5
    void collect_deck_errors();                                           // 6
    void check_main_end();                                                // 7
    void advance_run();                                                   // 8
    Seen publish();                           // 9, gives the Seen of what it published
    void wake_if_changed(const Seen& shown);  // 10
    std::chrono::nanoseconds nap() const;     // 11

    void carry_out(Command command);
    media::Deck* active_deck();
    void apply_settings(velmora_core::schedule::Settings settings);
    void apply_sound();
    void record_error(std::string text);
    void start_run(std::size_t index);
    void refind_waiting_insert();
    void advance_stage(Run& run);
    void give_up_waiting();
    void end_run();
    bool insert_muted() const;
    template <class Visit>
    void for_each_ready_preload(Visit&& visit);

    // The factory goes last, after every deck it made.
    std::unique_ptr<media::DeckFactory> factory_;
    velmora_core::schedule::Scheduler scheduler_;
    std::optional<double> last_mono_;
    Receiver commands_;
    std::optional<Seen> seen_;
    velmora_core::schedule::Settings settings_ = velmora_core::schedule::Settings::defaults();
    std::vector<std::unique_ptr<media::Deck>> opening_;  // in the order of their Open commands
    std::vector<std::optional<Preload>> preloads_;       // one slot per insert index
    std::optional<std::filesystem::path> builtin_;
    std::optional<EngineError> error_;
    std::optional<Run> insert_;
    std::shared_ptr<SharedView> view_;
    Wake wake_;
    Clock clock_;
    Mono mono_;
    std::unique_ptr<media::Deck> main_;
    std::uint64_t main_opening_ = 0;  // raised each time a deck becomes the main one
    std::pair<std::uint64_t, std::uint64_t> picture_max_{1920, 1080};
    float volume_ = 1.0F;
    bool muted_ = false;
    bool main_was_playing_ = false;
    bool quit_ = false;
    std::function<bool()> ask_schedule_;
    bool runs_schedule_ = true;  // the tick's answer
};

template <class Visit>
void Conductor::for_each_ready_preload(Visit&& visit) {
    for (auto& slot : preloads_) {
        if (!slot)
            continue;
        if (auto* ready = std::get_if<Preload::Ready>(&slot->state))
            visit(*ready->deck);
    }
}

// s(x) = x² (3 − 2x), the fade curve, in double precision.
double smoothstep(double x);

}  // namespace velmora::conductor
