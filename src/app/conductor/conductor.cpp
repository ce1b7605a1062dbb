// The engine thread: the tick, the commands, publishing and waking, sleeping.
// The insert half (preloads and runs) is in inserts.cpp.
#include "app/conductor/conductor.hpp"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace velmora::conductor {

namespace sched = velmora_core::schedule;
using std::chrono::nanoseconds;

namespace {

// Joins the lambdas of carry_out into one overload set, from which std::visit picks by payload
// type. A command kind without a matching lambda does not compile.
template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

// Seconds on the steady clock since this call; never below 0. The steady clock
// stands still while the computer sleeps, which the due-check relies on.
Mono steady_since_now() {
    const auto start = std::chrono::steady_clock::now();
    return [start] {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return seconds < 0.0 ? 0.0 : seconds;
    };
}

DeckView deck_view(media::Deck& deck) {
    DeckView view;
    view.name = deck.name();
    view.time = deck.time();
    view.duration = deck.duration();
    view.natural_size = deck.natural_size();
    view.playing = deck.is_playing();
    // Without a picture the view keeps its default frame fields. The opening number is not known
    // here; publish fills it in for the main deck.
    if (auto picture = deck.frame()) {
        view.frame_serial = picture->first;
        view.frame = std::move(picture->second);
    }
    return view;
}

SeenDeck seen_deck(const DeckView& deck) {
    SeenDeck seen;
    seen.name = deck.name;
    seen.natural_size = deck.natural_size;
    seen.opening = deck.opening;
    // Comparing bits instead of numbers keeps a not-a-number duration equal to itself; compared as
    // a double it would differ on each tick and wake the user interface each time.
    seen.duration_bits = std::bit_cast<std::uint64_t>(deck.duration);
    seen.playing = deck.playing;
    if (deck.frame)
        seen.frame_serial = deck.frame_serial;
    // The time counts only while paused, so that a seek is noticed even if the picture stays the
    // same. While playing it changes all the time, and new frame serials do the waking instead.
    if (!deck.playing)
        seen.paused_time_bits = std::bit_cast<std::uint64_t>(deck.time);
    return seen;
}

}  // namespace

double smoothstep(double x) {
    // Eases in and out with zero slope at both ends: 0 gives 0, 0.25 gives about 0.156, 0.5 gives
    // 0.5 and 1 gives 1. It does not clamp, so x must already lie in 0 to 1.
    return x * x * (3.0 - 2.0 * x);
}

Seen Seen::of(const View& view) {
    Seen seen;
    if (view.main)
        seen.main = seen_deck(*view.main);
    if (view.insert)
        seen.insert = seen_deck(*view.insert);
    if (view.error)
        seen.error_serial = view.error->serial;
    seen.alpha_bits = std::bit_cast<std::uint32_t>(view.alpha);
    seen.volume_bits = std::bit_cast<std::uint32_t>(view.volume);
    seen.insert_active = view.insert_active;
    seen.insert_playing = view.insert_playing;
    seen.muted = view.muted;
    return seen;
}

// An empty mono is replaced by the steady clock, and an empty runs_schedule means yes in
// check_schedule. The factory, view, wake and clock are used without a test, so they must be
// supplied.
Conductor::Conductor(Connections connections)
    : factory_(std::move(connections.factory)),
      commands_(std::move(connections.commands)),
      builtin_(std::move(connections.builtin)),
      view_(std::move(connections.view)),
      wake_(std::move(connections.wake)),
      clock_(std::move(connections.clock)),
      mono_(connections.mono ? std::move(connections.mono) : steady_since_now()),
      ask_schedule_(std::move(connections.runs_schedule)) {}

// Every deck goes with its owner; none is stopped first.
Conductor::~Conductor() = default;

void Conductor::run() {
    for (;;) {
        const nanoseconds sleep = tick();
        std::this_thread::sleep_for(sleep);  // 11: resumes by itself after a signal
        // Tested after the sleep, so the tick that sets quit_ still runs to its end and publishes
        // its view.
        if (quit_)
            return;  // 12
    }
}

// The order matters. Commands come first, so the schedule check uses new settings and the
// published view already shows their effect. The view is replaced before the wake, so whoever is
// woken finds the new state. The nap is worked out last, from what is playing by then.
nanoseconds Conductor::tick() {
    take_commands();                             // 1
    poll_opening();                              // 2
    poll_preloads();                             // 3
    const sched::Moment now = check_schedule();  // 4
    keep_preload_window(now);                    // 5
    collect_deck_errors();                       // 6
    check_main_end();                            // 7
    advance_run();                               // 8
    const Seen shown = publish();                // 9
    wake_if_changed(shown);                      // 10
    return nap();                                // 11 (the sleep itself is the caller's)
}

void Conductor::take_commands() {
    for (;;) {
        auto next = commands_.try_receive();
        if (!next) {
            // When every sender is gone no Shutdown can arrive any more, so this ends the thread
            // as well. Shutdown itself does not stop the loop: commands queued behind it are still
            // carried out in this tick.
            if (next.error() == NoCommand::NoSenders)
                quit_ = true;
            return;
        }
        carry_out(std::move(*next));
    }
}

void Conductor::poll_opening() {
    // The list is taken out whole and the pending decks are put back in their old order. The clear
    // gives opening_ a known state after the move.
    auto decks = std::move(opening_);
    opening_.clear();
    for (auto& deck : decks) {
        media::OpenState state = deck->poll();
        switch (state.kind) {
            case media::OpenState::Kind::Pending:
                opening_.push_back(std::move(deck));
                break;
            case media::OpenState::Kind::Failed:
                record_error(std::move(state.error));
                deck.reset();
                break;
            case media::OpenState::Kind::Ready:
                // The latest deck to become ready wins: if two are ready in one tick, the second
                // stops and replaces the first.
                if (main_) {
                    main_->stop_now();
                    main_.reset();
                }
                // Size and sound commands do not reach decks in opening_, so the current values
                // are handed over here.
                deck->set_picture_max(picture_max_.first, picture_max_.second);
                deck->set_volume(volume_);
                deck->set_muted(muted_);
                main_ = std::move(deck);  // not started: the user starts it
                // Part of the view and of Seen, so opening the same file again counts as a change
                // although its name, size and duration are equal.
                ++main_opening_;
                break;
        }
    }
}

sched::Moment Conductor::check_schedule() {
    // Asked afresh on each tick, so the schedule can pass from one player to another while both
    // run.
    runs_schedule_ = !ask_schedule_ || ask_schedule_();
    const sched::Moment now = clock_();
    const double mono = mono_();
    std::optional<nanoseconds> elapsed;
    // The first tick has no earlier reading and passes no elapsed time. Later, readings of 10.000
    // and 10.015 give 15 ms, and a reading that goes back gives 0.
    if (last_mono_) {
        const double seconds = std::max(mono - *last_mono_, 0.0);
        elapsed = std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(seconds));
    }
    last_mono_ = mono;
    const std::optional<std::size_t> due = scheduler_.due_checked(now, elapsed, settings_.inserts);
    // An insert due while a run exists is dropped: the due-check counted it as
    // fired. So is one due while another player runs the schedule: that player
    // fires it. A takeover thus fires what falls due from the previous tick on,
    // never what the other player fired before it let go.
    if (due && !insert_ && runs_schedule_)
        start_run(*due);
    return now;
}

// Only one error is kept. If two decks fail in the same tick, the later one's text is shown while
// the serial rises by two.
void Conductor::collect_deck_errors() {
    if (main_) {
        if (auto text = main_->take_error())
            record_error(std::move(*text));
    }
    if (insert_ && insert_->deck) {
        if (auto text = insert_->deck->take_error())
            record_error(std::move(*text));
    }
    for_each_ready_preload([this](media::Deck& deck) {
        if (auto text = deck.take_error())
            record_error(std::move(*text));
    });
}

void Conductor::check_main_end() {
    // During a run main_was_playing_ is left untouched, so it still tells afterwards how the main
    // deck stood before the insert.
    if (!main_ || insert_)
        return;
    if (main_->is_playing()) {
        main_was_playing_ = true;
        return;
    }
    // The end is noticed as a change from playing to ended. Without the flag, a paused deck
    // standing at its end would be sent back to the start on each tick.
    const bool just_ended = main_was_playing_ && main_->ended();
    main_was_playing_ = false;
    if (just_ended && settings_.rewind_at_end)
        main_->seek_exact(0.0);  // stays paused
}

Seen Conductor::publish() {
    View view;
    if (main_) {
        view.main = deck_view(*main_);
        view.main->opening = main_opening_;
    }
    if (insert_ && insert_->deck)
        view.insert = deck_view(*insert_->deck);
    view.error = error_;
    view.alpha = insert_ ? insert_->alpha : 0.0F;
    view.volume = volume_;
    view.muted = muted_;
    view.insert_active = insert_.has_value();
    view.insert_playing = insert_ && insert_->stage == Stage::Playing;
    // Taken before the view is moved away. The view is replaced on every tick, even when nobody is
    // woken, so a reader that looks on its own finds the current time.
    Seen shown = Seen::of(view);
    view_->replace(std::move(view));
    return shown;
}

void Conductor::wake_if_changed(const Seen& shown) {
    // seen_ is empty at first, so the first tick always wakes.
    if (seen_ && *seen_ == shown)
        return;
    seen_ = shown;
    wake_();
}

nanoseconds Conductor::nap() const {
    double rate = 0.0;
    if (main_ && main_->is_playing())
        rate = std::max(main_->picture_rate(), 0.0);
    if (insert_ && insert_->deck && insert_->deck->is_playing()) {
        rate = std::max(rate, insert_->deck->picture_rate());
    }
    double seconds = 0.015;
    // Sleeps 0.4 of a picture's time within 3 to 15 ms: a rate of 25 gives 16 ms, cut to 15; 60
    // gives about 6.7 ms; 240 gives 1.7 ms, raised to 3. With nothing playing or no usable rate it
    // stays at 15 ms.
    if (rate > 0.0 && std::isfinite(rate))
        seconds = std::clamp(0.4 / rate, 0.003, 0.015);
    return nanoseconds(std::llround(seconds * 1e9));
}

// Null means that playback commands are dropped, not kept for later, so callers must test the
// result. That is the case with no main video, and during a run outside its Playing stage or once
// it is leaving.
media::Deck* Conductor::active_deck() {
    if (!insert_)
        return main_.get();
    const Run& run = *insert_;
    if (!run.leaving && run.stage == Stage::Playing && run.deck)
        return run.deck.get();
    return nullptr;  // the main deck never takes playback commands during a run
}

void Conductor::carry_out(Command command) {
    std::visit(
        Overloaded{
            [this](Command::Open& open) {
                // An Open that arrives during a run is dropped. Otherwise several files may be
                // opening at once.
                if (!insert_)
                    opening_.push_back(factory_->open(open.path));
            },
            [this](Command::TogglePause&) {
                if (media::Deck* deck = active_deck())
                    deck->is_playing() ? deck->pause() : deck->play();
            },
            [this](Command::Play&) {
                if (media::Deck* deck = active_deck())
                    deck->play();
            },
            [this](Command::Pause&) {
                if (media::Deck* deck = active_deck())
                    deck->pause();
            },
            [this](Command::SeekTo& seek) {
                if (media::Deck* deck = active_deck())
                    deck->seek_exact(seek.seconds);
            },
            [this](Command::SeekBy& seek) {
                if (media::Deck* deck = active_deck()) {
                    // At 3 s a step of -5 goes to 0; at 98 s of 100 a step of +5 goes to 100.
                    deck->seek_exact(std::max(0.0, std::min(deck->time() + seek.seconds, deck->duration())));
                }
            },
            [this](Command::SetVolume& set) {
                volume_ = set.volume < 0.0F ? 0.0F : set.volume > 1.0F ? 1.0F : set.volume;
                apply_sound();
            },
            [this](Command::SetMuted& set) {
                muted_ = set.muted;
                apply_sound();
            },
            [this](Command::ApplySettings& apply) { apply_settings(std::move(apply.settings)); },
            [this](Command::PictureMax& size) {
                // Kept as well as passed on, because a deck that becomes the main one later takes
                // its size from here.
                picture_max_ = {size.width, size.height};
                if (main_)
                    main_->set_picture_max(size.width, size.height);
                if (insert_ && insert_->deck)
                    insert_->deck->set_picture_max(size.width, size.height);
                for_each_ready_preload(
                    [&size](media::Deck& deck) { deck.set_picture_max(size.width, size.height); });
            },
            [this](Command::SkipInsert&) {
                if (!insert_)
                    return;
                // The run is only marked and stays in insert_; from now on active_deck gives null,
                // so a later Play cannot start the insert again. A run may have no deck, hence the
                // test.
                insert_->leaving = true;
                if (insert_->deck)
                    insert_->deck->pause();  // its sound fades out
            },
            [this](Command::Close&) {
                if (insert_)
                    return;
                // Moving the deck out empties main_ at once; the deck is stopped and then
                // destroyed as this statement ends.
                if (auto deck = std::move(main_))
                    deck->stop_now();
                // check_main_end returns early without a main deck and would leave the flag set,
                // so the next video could be taken for one that had just played.
                main_was_playing_ = false;
            },
            [this](Command::Shutdown&) { quit_ = true; },
        },
        command.kind);
}

void Conductor::apply_settings(sched::Settings settings) {
    // Without this test, sending the same settings again would throw the preloads away for
    // nothing.
    if (settings == settings_)
        return;
    // Stored before the calls below, since apply_sound reads the new insert_muted from it.
    settings_ = std::move(settings);
    preloads_.clear();
    refind_waiting_insert();
    apply_sound();
}

void Conductor::apply_sound() {
    if (main_)
        main_->set_volume(volume_);
    if (insert_ && insert_->deck)
        insert_->deck->set_volume(volume_);
    for_each_ready_preload([this](media::Deck& deck) { deck.set_volume(volume_); });
    if (main_)
        main_->set_muted(muted_);
    // The main deck follows the user's mute alone, inserts and preloads also the setting: with
    // muted_ false and insert_muted true, the film is heard and the insert is silent.
    const bool quiet = insert_muted();
    if (insert_ && insert_->deck)
        insert_->deck->set_muted(quiet);
    for_each_ready_preload([quiet](media::Deck& deck) { deck.set_muted(quiet); });
}

bool Conductor::insert_muted() const {
    return muted_ || settings_.insert_muted;
}

void Conductor::record_error(std::string text) {
    // The serial starts at 1 and rises with each error, so the same text twice in a row still
    // counts as a change and wakes the user interface.
    const std::uint64_t serial = error_ ? error_->serial + 1 : 1;
    error_ = EngineError{serial, std::move(text)};
}

void spawn(Connections connections) {
    try {
        // The engine is built inside the new thread and lives on its stack, so its decks are also
        // destroyed there when run returns. The lambda is mutable so that the connections can be
        // moved out of it.
        std::thread thread([connections = std::move(connections)]() mutable {
            pthread_setname_np(pthread_self(), "conductor");
            Conductor engine(std::move(connections));
            engine.run();
        });
        // Nobody joins the thread; it ends through Shutdown or when the last sender is gone. The
        // catch covers only a failed start, because an exception thrown inside the thread does not
        // reach it.
        thread.detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "the conductor thread: %s\n", error.what());
        std::fflush(stderr);
        std::abort();
    }
}

}  // namespace velmora::conductor
