// The insert half of the engine: preload slots, the preload window, and a run
// from the moment its insert falls due through fade-in, play and fade-out.
// Engine thread only, inside the tick.
#include <algorithm>
#include <array>
#include <cmath>

#include "app/builtin/builtin.hpp"
#include "app/conductor/conductor.hpp"

namespace velmora::conductor {

namespace sched = velmora_core::schedule;

namespace {
constexpr double fade_seconds = 1.0;
constexpr double preload_ahead = 60.0;   // open a slot this many seconds before its time
constexpr double release_ahead = 120.0;  // settled slots further away are emptied
// Moments preloaded at once: the insert due next and the one after it. Only one
// insert runs at a time, so more decks would cost memory and threads for
// nothing (a thousand inserts due together must cost what three do).
constexpr std::size_t preload_limit = 2;

// The inserts the preload window opens: those of the first `preload_limit`
// moments due within the minute, soonest first. Of inserts due at one moment
// the due-check fires only the first in list order, so only that one is kept;
// the others are opened when they fall due, should they ever.
struct Soonest {
    std::array<std::pair<double, std::size_t>, preload_limit> items{};  // (seconds ahead, index)
    std::size_t count = 0;

    // Offered in list order.
    void offer(double ahead, std::size_t index) {
        std::size_t at = 0;
        while (at < count && items[at].first < ahead)
            ++at;
        if (at == preload_limit || (at < count && items[at].first == ahead))
            return;
        for (std::size_t j = std::min(count, preload_limit - 1); j > at; --j)
            items[j] = items[j - 1];
        items[at] = {ahead, index};
        count = std::min(count + 1, preload_limit);
    }
};
}  // namespace

void Conductor::open_insert(std::size_t index) {
    if (preloads_.size() < index + 1)
        preloads_.resize(index + 1);
    if (preloads_[index] || index >= settings_.inserts.size())
        return;
    const sched::Insert& insert = settings_.inserts[index];
    std::filesystem::path path = insert.path;  // empty: the deck fails with its own text
    if (insert.builtin) {
        if (!builtin_) {
            preloads_[index].emplace().state.emplace<Preload::Failed>(
                builtin::missing_text(builtin::executable()));
            return;
        }
        path = *builtin_;
    }
    preloads_[index].emplace().state.emplace<Preload::Opening>(factory_->open(path));
}

void Conductor::poll_preloads() {
    for (auto& slot : preloads_) {
        if (!slot)
            continue;
        auto* opening = std::get_if<Preload::Opening>(&slot->state);
        if (opening == nullptr)
            continue;
        media::OpenState state = opening->deck->poll();
        if (state.kind == media::OpenState::Kind::Pending)
            continue;
        std::unique_ptr<media::Deck> deck = std::move(opening->deck);
        if (state.kind == media::OpenState::Kind::Failed) {
            deck.reset();
            slot->state.emplace<Preload::Failed>(std::move(state.error));
            continue;
        }
        deck->set_picture_max(picture_max_.first, picture_max_.second);
        deck->set_volume(volume_);
        deck->set_muted(insert_muted());
        slot->state.emplace<Preload::Ready>(std::move(deck));
    }
}

void Conductor::start_run(std::size_t index) {
    bool resume_main = false;
    if (main_) {
        resume_main = main_->is_playing();
        if (!resume_main && settings_.idle == sched::Idle::Skip)
            return;
        main_->pause();
    } else if (settings_.idle == sched::Idle::Skip) {
        return;
    }
    open_insert(index);
    // The waiting stage has no start of its own; it is kept to bound the wait.
    insert_ = Run{.stage_start = mono_(),
                  .stage = Stage::Waiting,
                  .index = index,
                  .identity = sched::Identity::of(settings_.inserts[index]),
                  .resume_main = resume_main};
}

// Changed settings have emptied the slot of a run still waiting. It plays the
// insert that fell due or none: found again by what it is (an earlier row
// deleted moves it), its slot is opened again; when it is no longer in the
// list, or is switched off, the run ends. A changed file or time makes it
// another insert, as the due-check counts them, never this one.
void Conductor::refind_waiting_insert() {
    if (!insert_ || insert_->deck)
        return;
    const auto& inserts = settings_.inserts;
    const auto same = std::find_if(inserts.begin(), inserts.end(), [this](const sched::Insert& insert) {
        return insert.enabled && sched::Identity::of(insert) == insert_->identity;
    });
    if (same == inserts.end()) {
        end_run();
        return;
    }
    insert_->index = static_cast<std::size_t>(same - inserts.begin());
    open_insert(insert_->index);
}

void Conductor::keep_preload_window(const sched::Moment& now) {
    if (!runs_schedule_)
        return;
    Soonest next;
    for (std::size_t k = 0; k < settings_.inserts.size(); ++k) {
        const sched::Insert& insert = settings_.inserts[k];
        if (!insert.enabled)
            continue;
        const double ahead = sched::seconds_until(insert.time, now.secs);
        if (ahead <= preload_ahead) {
            next.offer(ahead, k);
        } else if (ahead > release_ahead && !(insert_ && !insert_->deck && insert_->index == k)) {
            // An opening slot is left to settle; only settled slots are emptied.
            if (k < preloads_.size() && preloads_[k] &&
                !std::holds_alternative<Preload::Opening>(preloads_[k]->state)) {
                preloads_[k].reset();
            }
        }
    }
    for (std::size_t i = 0; i < next.count; ++i)
        open_insert(next.items[i].second);
}

void Conductor::advance_run() {
    if (!insert_)
        return;
    Run& run = *insert_;
    if (!run.deck) {
        auto* slot = run.index < preloads_.size() && preloads_[run.index] ? &*preloads_[run.index] : nullptr;
        if (auto* ready = slot ? std::get_if<Preload::Ready>(&slot->state) : nullptr) {
            run.deck = std::move(ready->deck);
            preloads_[run.index].reset();
            run.stage_start = mono_();
            run.stage = Stage::FadeIn;  // and processed at once below
        } else if (auto* failed = slot ? std::get_if<Preload::Failed>(&slot->state) : nullptr) {
            std::string text = std::move(failed->text);
            preloads_[run.index].reset();
            record_error(std::move(text));
            end_run();
            return;
        } else {
            if (mono_() - run.stage_start >= insert_wait_limit)
                give_up_waiting();
            return;
        }
    }
    advance_stage(run);
}

void Conductor::advance_stage(Run& run) {
    const double t = mono_();
    const bool ended = run.deck->ended();
    const double e = t - run.stage_start;
    switch (run.stage) {
        case Stage::FadeIn:
            if (e >= fade_seconds) {
                run.stage = Stage::Playing;
                run.stage_start = t;
                run.alpha = 1.0F;
                if (!run.leaving)
                    run.deck->play();
            } else {
                run.alpha = static_cast<float>(smoothstep(std::max(e, 0.0)));
            }
            break;
        case Stage::Playing:
            run.alpha = 1.0F;
            if (ended || run.leaving) {
                run.stage = Stage::FadeOut;
                run.stage_start = t;
                run.alpha = static_cast<float>(1.0 - smoothstep(0.0));
            }
            break;
        case Stage::FadeOut:
            if (e >= fade_seconds) {
                run.stage = Stage::Done;
                run.alpha = 0.0F;
                end_run();  // `run` is gone after this
            } else {
                run.alpha = static_cast<float>(1.0 - smoothstep(std::min(std::max(e, 0.0), 1.0)));
            }
            break;
        case Stage::Done:
        case Stage::Waiting:
            run.alpha = 0.0F;
            break;
    }
}

// The run's deck neither became ready nor failed in time: its slot is emptied
// (an opening deck is destroyed) and the run ends with an error.
void Conductor::give_up_waiting() {
    const std::size_t index = insert_->index;
    std::string name;
    if (index < preloads_.size() && preloads_[index]) {
        if (auto* opening = std::get_if<Preload::Opening>(&preloads_[index]->state))
            name = opening->deck->name();
        preloads_[index].reset();
    }
    record_error("Не вдалося відкрити вставку " + name + " за " +
                 std::to_string(static_cast<int>(insert_wait_limit)) + " с.");
    end_run();
}

void Conductor::end_run() {
    Run run = std::move(*insert_);
    insert_.reset();
    finish(std::move(run));
}

void Conductor::finish(Run run) {
    if (run.deck)
        run.deck->stop_now();
    if (run.resume_main && main_)
        main_->play();
    run.deck.reset();
    wake_();
}

}  // namespace velmora::conductor
