// Scripted decks and a controllable rig for driving the engine tick by tick.
// A Script is the test's handle on one deck the engine owns; every access
// locks it, so the same fakes serve the threaded tests.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/conductor/conductor.hpp"

namespace velmora::conductor::testing {

namespace sched = velmora_core::schedule;

struct DeckState {
    media::OpenState open = media::OpenState::pending();
    std::string name;
    double duration = 100.0;
    double time = 0.0;
    double rate = 30.0;
    bool playing = false;             // asked to play and not paused or stopped since, nor at the end
    bool ended = false;               // the end of the stream was reached; cleared by play and by every seek
    std::uint64_t serial = 0;         // 0: no picture yet
    std::vector<std::string> errors;  // given one per take_error
    float volume = -1.0F;             // -1: never set
    bool muted = false;
    std::pair<std::uint64_t, std::uint64_t> picture_max{0, 0};
    std::vector<std::string> calls;  // "play", "pause", "stop_now", "seek 4.5"
    bool destroyed = false;
};

class Script {
public:
    template <class Change>
    void change(Change&& change) {
        std::lock_guard lock(mutex_);
        change(state_);
    }
    DeckState look() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    void ready() {
        change([](DeckState& s) {
            s.open = media::OpenState::ready();
            s.serial = std::max<std::uint64_t>(s.serial, 1);
        });
    }
    void fail(std::string text) {
        change([&](DeckState& s) { s.open = media::OpenState::failed(text); });
    }
    void new_picture() {
        change([](DeckState& s) { ++s.serial; });
    }
    // As the real deck does at the end of its stream: it stands at its
    // duration (0 when it has none) and no longer counts as playing.
    void reach_end() {
        change([](DeckState& s) {
            s.playing = false;
            s.ended = true;
            s.time = s.duration;
        });
    }
    std::vector<std::string> calls() const { return look().calls; }
    bool called(const std::string& call) const {
        const auto all = calls();
        return std::find(all.begin(), all.end(), call) != all.end();
    }

private:
    mutable std::mutex mutex_;
    DeckState state_;
};

class FakeDeck final : public media::Deck {
public:
    explicit FakeDeck(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    ~FakeDeck() override {
        with([](DeckState& s) { s.destroyed = true; });
    }

    std::string name() const override { return script_->look().name; }
    media::OpenState poll() override { return script_->look().open; }
    double duration() const override { return script_->look().duration; }
    media::Size natural_size() const override { return {640, 360}; }
    void play() override {
        with([](DeckState& s) {
            if (at_end(s))
                s.time = 0.0;
            s.playing = true;
            s.ended = false;
            s.calls.push_back("play");
        });
    }
    void pause() override {
        with([](DeckState& s) {
            s.playing = false;
            s.calls.push_back("pause");
        });
    }
    void stop_now() override {
        with([](DeckState& s) {
            s.playing = false;
            s.calls.push_back("stop_now");
        });
    }
    void seek_exact(double t) override {
        with([t](DeckState& s) {
            s.time = std::max(0.0, std::min(t, s.duration));
            s.ended = false;
            std::ostringstream call;
            call << "seek " << t;
            s.calls.push_back(call.str());
        });
    }
    double time() const override { return script_->look().time; }
    bool is_playing() const override {
        const DeckState s = script_->look();
        return s.playing && !s.ended;
    }
    bool ended() const override { return at_end(script_->look()); }
    void set_volume(float v) override {
        with([v](DeckState& s) { s.volume = v; });
    }
    void set_muted(bool m) override {
        with([m](DeckState& s) { s.muted = m; });
    }
    void set_picture_max(std::uint64_t w, std::uint64_t h) override {
        with([=](DeckState& s) { s.picture_max = {w, h}; });
    }
    double picture_rate() const override { return script_->look().rate; }
    std::optional<std::pair<std::uint64_t, media::frame::Frame>> frame() override {
        const std::uint64_t serial = script_->look().serial;
        if (serial == 0)
            return std::nullopt;
        return std::pair{serial, media::frame::Frame(picture_)};
    }
    std::optional<std::string> take_error() override {
        std::optional<std::string> text;
        with([&](DeckState& s) {
            if (s.errors.empty())
                return;
            text = s.errors.front();
            s.errors.erase(s.errors.begin());
        });
        return text;
    }

private:
    template <class Change>
    void with(Change&& change) {
        script_->change(std::forward<Change>(change));
    }
    // Stopped at the end: the end of the stream, whatever the duration says,
    // or paused within one and a half picture periods of it.
    static bool at_end(const DeckState& s) {
        return !(s.playing && !s.ended) &&
               (s.ended || (s.duration > 0.0 && s.time >= s.duration - 1.5 / s.rate));
    }

    std::shared_ptr<Script> script_;
    media::frame::Frame::Image picture_ = std::make_shared<const media::frame::RgbaImage>(
        media::frame::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)});
};

// Every deck opened, by path, in opening order. Shared by the factory and the test.
class Registry {
public:
    std::shared_ptr<Script> open(const std::filesystem::path& path) {
        auto script = std::make_shared<Script>();
        script->change([&](DeckState& s) { s.name = path.filename().string(); });
        std::lock_guard lock(mutex_);
        opened_[path.string()].push_back(script);
        return script;
    }
    // The latest deck opened for this path; null when none was.
    std::shared_ptr<Script> latest(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto found = opened_.find(path);
        return found == opened_.end() ? nullptr : found->second.back();
    }
    // Every deck opened so far, in no particular order.
    std::vector<std::shared_ptr<Script>> all() const {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<Script>> scripts;
        for (const auto& [path, opened] : opened_)
            scripts.insert(scripts.end(), opened.begin(), opened.end());
        return scripts;
    }
    std::size_t count(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto found = opened_.find(path);
        return found == opened_.end() ? 0 : found->second.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::shared_ptr<Script>>> opened_;
};

class FakeFactory final : public media::DeckFactory {
public:
    explicit FakeFactory(std::shared_ptr<Registry> registry, std::function<void()> on_destroy = {})
        : registry_(std::move(registry)), on_destroy_(std::move(on_destroy)) {}
    ~FakeFactory() override {
        if (on_destroy_)
            on_destroy_();
    }
    std::unique_ptr<media::Deck> open(const std::filesystem::path& path) override {
        return std::make_unique<FakeDeck>(registry_->open(path));
    }

private:
    std::shared_ptr<Registry> registry_;
    std::function<void()> on_destroy_;
};

inline constexpr std::int64_t some_day = 738886;  // 2024-01-01
inline constexpr std::uint32_t nine = 9 * 3600;

inline sched::Insert insert_at(std::string path, std::uint32_t time, bool enabled = true) {
    return sched::Insert{std::move(path), time, enabled, false};
}

inline sched::Settings settings_with(std::vector<sched::Insert> inserts) {
    sched::Settings settings = sched::Settings::defaults();
    settings.inserts = std::move(inserts);
    return settings;
}

// The engine without its thread: wall and monotonic clocks advance only when
// the test says so, and each tick() is one engine tick.
struct Rig {
    std::shared_ptr<Registry> decks = std::make_shared<Registry>();
    std::shared_ptr<SharedView> view = std::make_shared<SharedView>();
    sched::Moment now{some_day, nine - 120.0};
    double mono = 1000.0;
    int wakes = 0;
    std::chrono::nanoseconds nap{0};
    bool runs_schedule = true;  // what the engine is told at every tick: this player runs the schedule
    Sender tx;
    std::unique_ptr<Conductor> engine;

    Rig(const Rig&) = delete;
    explicit Rig(std::optional<std::filesystem::path> builtin = std::filesystem::path("/opt/fragment.mp4"),
                 bool runs = true)
        : runs_schedule(runs) {
        Channel ends = channel();
        tx = std::move(ends.sender);
        engine = std::make_unique<Conductor>(Connections{
            std::move(ends.receiver), std::move(builtin), view, [this] { ++wakes; }, [this] { return now; },
            std::make_unique<FakeFactory>(decks), [this] { return mono; }, [this] { return runs_schedule; }});
    }

    View tick() {
        nap = engine->tick();
        return view->copy();
    }
    // Both clocks move together, as they do while the computer is awake.
    View pass(double seconds) {
        now.secs += seconds;
        mono += seconds;
        return tick();
    }
    // Ticks every half second (or less) until the wall clock reads `secs`.
    View ticks_to(double secs) {
        View last = view->copy();
        while (now.secs < secs)
            last = pass(std::min(0.5, secs - now.secs));
        return last;
    }
    void send(Command command) { ASSERT_TRUE(tx.send(std::move(command))); }
    std::shared_ptr<Script> deck(const std::string& path) const {
        auto script = decks->latest(path);
        EXPECT_NE(script, nullptr) << "no deck opened for " << path;
        return script ? script : std::make_shared<Script>();
    }
    // Opens `path` as the main video and makes it ready.
    std::shared_ptr<Script> open_main(const std::string& path) {
        send(Command::Open{path});
        tick();
        auto script = deck(path);
        script->ready();
        tick();
        return script;
    }
};

}  // namespace velmora::conductor::testing
