// The deck's pipeline as its keeper thread builds it and GStreamer's streaming
// threads run it: the playbin with its picture output and sound output, the
// bus handler and the probe on the file source that report to the engine
// through `Signals`, and the exact seek the keeper (and the engine) sends.
// Nothing here runs on the engine thread except where a function says so.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/media/gst/keeper.hpp"
#include "app/media/gst/work_time.hpp"

namespace velmora::media::gst {

// The only state GStreamer's own threads touch: the bus handler and the probe
// on the file source run on streaming threads and set these; everything else
// is the engine's.
struct Signals {
    std::atomic<bool> ended{false};             // the end was reached; cleared by play and by every seek
    std::atomic<bool> stop_at_end{false};       // the end was reached; the engine thread stops the player
    std::atomic<bool> duration_changed{false};  // the engine thread reads the duration again
    std::atomic<std::uint64_t> reads{0};        // buffers the file source has handed out
    WorkTime work;                              // of the keeper's start and the streaming threads
};

// Runs on the deck's keeper thread: builds the pipeline and sets it going to
// PAUSED, which probes the sound output and opens the file. Pictures larger
// than `picture_limit` on either side fail to negotiate.
Started start_pipeline(const std::filesystem::path& path, const std::shared_ptr<Signals>& signals,
                       std::uint32_t picture_limit);

// An exact seek; whether the player took it. Clears the end first, so only an
// end reached after the seek counts. Any thread.
bool send_seek(GstElement* player, Signals& signals, double seconds);

}  // namespace velmora::media::gst
