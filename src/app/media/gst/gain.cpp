/*
 * Passes volume levels to the volume element and moves the playbin between states. `stopped_`
 * settles a pause racing a stop on another thread, so the pipeline ends in NULL.
 */
#include "app/media/gst/gain.hpp"

#include <utility>

namespace velmora::media::gst {

Gain::Gain(Ref<GstElement> p, Ref<GstElement> l) : player(std::move(p)), level(std::move(l)) {}

Gain::~Gain() {
    stop_player();
}

void Gain::stop_player() {
    // Raised before the state change: were it raised after, a pause could slip in between, find it
    // false both times and leave the pipeline in PAUSED.
    stopped_.store(true);
    if (player) {
        gst_element_set_state(player.get(), GST_STATE_NULL);
    }
}

void Gain::set_player_volume(float value) const {
    if (level) {
        g_object_set(level.get(), "volume", static_cast<gdouble>(value), nullptr);
    }
}

void Gain::apply(float value) {
    current.exchange(value);
    set_player_volume(value);
}

void Gain::pause_player() const {
    if (!player || stopped_.load()) {
        return;
    }
    gst_element_set_state(player.get(), GST_STATE_PAUSED);
    // A stop that came in between found the pipeline stopped; this pause
    // started it again.
    if (stopped_.load()) {
        gst_element_set_state(player.get(), GST_STATE_NULL);
    }
}

}  // namespace velmora::media::gst
