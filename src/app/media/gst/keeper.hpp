// The pipeline work of a deck's opening and closing that may wait on a file or
// a device: building the pipeline and taking it from NULL to PAUSED (the sound
// output is probed, the file opened, which on a FIFO or a stalled share can
// take for ever), waiting for its preroll and making the first seek, and at
// the end taking it back to NULL (its streaming threads joined). A thread of
// its own, named "deck", does all of it, so the engine thread never waits.
#pragma once

#include <gst/gst.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/media/gst/gain.hpp"
#include "app/media/gst/ref.hpp"

namespace velmora::media::gst {

// A pipeline on its way to PAUSED, as the deck takes it over.
struct Pipeline {
    std::shared_ptr<Gain> gain;  // the playbin and its volume element
    Ref<GstElement> sink;        // the appsink
    Ref<GstBus> bus;
    bool reads_counted = false;  // the file source's reads are being counted
};

// The built pipeline, or why it could not be built.
using Started = std::expected<Pipeline, std::string>;

// How far the pipeline got after it was built.
enum class Preroll : std::uint8_t {
    Waiting,   // not yet in PAUSED (or not built yet)
    Sought,    // in PAUSED, and the first seek was sent
    Unsought,  // in PAUSED, and the first seek was refused
    Refused,   // the pipeline refused to go to PAUSED
};

class Keeper {
public:
    struct Work {
        std::function<Started()> start;         // builds the pipeline and sets it going to PAUSED
        std::function<bool(GstElement*)> seek;  // the first seek, once in PAUSED; whether it was sent
    };
    // Starts the thread, which does the work and then holds the pipeline until
    // let go. `path` is the file being opened.
    Keeper(Work work, std::filesystem::path path);
    // Lets go without waiting.
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // What `start` gave, once it has returned; given once, none before.
    std::optional<Started> take();
    Preroll preroll() const;

private:
    struct Shared;
    static void unjam(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::media::gst
