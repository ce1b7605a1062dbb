// The engine's published state: a plain value the engine replaces whole once
// per tick and the user interface copies once per frame. It holds values and
// shared pictures only, never a handle into the engine.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "app/media/deck.hpp"
#include "app/media/frame.hpp"

namespace velmora::conductor {

// One deck as the user interface sees it.
struct DeckView {
    std::string name;                          // the file name
    double time = 0.0;                         // position, seconds
    double duration = 0.0;                     // seconds; 0 when unknown
    media::Size natural_size;                  // pixels, in the shape the picture is shown
    std::uint64_t opening = 0;                 // which opened file this is: each main deck has its own
    std::uint64_t frame_serial = 0;            // 0 before the first picture
    std::optional<media::frame::Frame> frame;  // the newest picture, shared, never copied
    bool playing = false;
};

// The latest engine error. Serials rise by one per error; the user interface
// tells a new error from an old one by its serial.
struct EngineError {
    std::uint64_t serial = 0;
    std::string text;  // a sentence for the user
    friend bool operator==(const EngineError&, const EngineError&) = default;
};

struct View {
    std::optional<DeckView> main;      // absent while there is no main deck
    std::optional<DeckView> insert;    // present only while a run holds its deck
    std::optional<EngineError> error;  // absent until the first error, never cleared
    float alpha = 0.0F;                // insert picture opacity; 0 without a run
    float volume = 1.0F;               // the engine's volume, 0 to 1
    bool insert_active = false;        // a run exists (also while it waits for its deck)
    bool insert_playing = false;       // the run is in its playing stage
    bool muted = false;
};

// The View behind its lock, shared by the engine (writer) and the user
// interface (readers). Neither side takes another lock while holding this one.
class SharedView {
public:
    // A copy of the whole View (pictures shared, not copied).
    View copy() const {
        std::shared_lock lock(mutex_);
        return view_;
    }
    // Reads one thing under the lock, e.g. `read([](const View& v) { return v.insert_active; })`.
    template <class Reader>
    auto read(Reader&& reader) const {
        std::shared_lock lock(mutex_);
        return std::forward<Reader>(reader)(std::as_const(view_));
    }
    // Engine thread only.
    void replace(View view) {
        std::unique_lock lock(mutex_);
        std::swap(view_, view);
    }  // the old value (and its picture references) goes after the lock is released

private:
    mutable std::shared_mutex mutex_;
    View view_;
};

}  // namespace velmora::conductor
