// A playable media file as the engine sees it. Every video, main or insert, is
// a Deck; decks are made only by a DeckFactory. All operations run on the
// engine thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/media/frame.hpp"

namespace velmora::media {

struct OpenState {
    enum class Kind : std::uint8_t { Pending, Ready, Failed };
    Kind kind = Kind::Pending;
    std::string error;  // the user-facing text when Failed

    static OpenState pending() { return {Kind::Pending, {}}; }
    static OpenState ready() { return {Kind::Ready, {}}; }
    static OpenState failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    friend bool operator==(const OpenState&, const OpenState&) = default;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

class Deck {
public:
    virtual ~Deck() = default;

    virtual std::string name() const = 0;         // file name of the opened path
    virtual OpenState poll() = 0;                 // advances opening until Ready or Failed
    virtual double duration() const = 0;          // seconds; 0 until known or when unknown
    virtual Size natural_size() const = 0;        // pixels; (0, 0) until known
    virtual void play() = 0;                      // with a sound fade-in; from the start when at the end
    virtual void pause() = 0;                     // with a sound fade-out
    virtual void stop_now() = 0;                  // pause at once, no fade
    virtual void seek_exact(double seconds) = 0;  // frame-exact, clamped to [0, duration]
    virtual double time() const = 0;              // the position in seconds
    virtual bool is_playing() const = 0;          // playing or about to, and not at the end
    virtual bool ended() const = 0;               // stopped at the end
    virtual void set_volume(float volume) = 0;    // clamped to [0, 1]
    virtual void set_muted(bool muted) = 0;
    virtual void set_picture_max(std::uint64_t width, std::uint64_t height) = 0;
    virtual double picture_rate() const = 0;  // pictures per second; 30 when unknown
    // The newest picture and its serial (from 1); none before the first picture.
    virtual std::optional<std::pair<std::uint64_t, frame::Frame>> frame() = 0;
    virtual std::optional<std::string> take_error() = 0;  // a failure after opening, given once
};

class DeckFactory {
public:
    virtual ~DeckFactory() = default;
    // Never fails at once: a file that cannot be opened gives a deck whose poll fails.
    virtual std::unique_ptr<Deck> open(const std::filesystem::path& path) = 0;
};

}  // namespace velmora::media
