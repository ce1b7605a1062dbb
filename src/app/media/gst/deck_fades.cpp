// The ramp-thread side of the GStreamer deck. A fade holds its own handle to
// the Gain, and with it the pipeline, so the deck may go while it runs.
#include "app/media/gst/deck_fades.hpp"

#include <utility>

namespace velmora::media::gst {

std::function<void(float)> fade_step(std::shared_ptr<Gain> gain) {
    return [gain = std::move(gain)](float level) { gain->apply(level); };
}

std::function<void()> pause_fade_end(std::shared_ptr<Gain> gain) {
    return [gain = std::move(gain)] {
        gain->pause_player();
        gain->apply(gain->wanted.load());
    };
}

}  // namespace velmora::media::gst
