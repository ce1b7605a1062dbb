#include "app/media/gst/gain.hpp"

#include <utility>

namespace velmora::media::gst {

Gain::Gain(Ref<GstElement> p, Ref<GstElement> l) : player(std::move(p)), level(std::move(l)) {}

Gain::~Gain() {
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
    if (player) {
        gst_element_set_state(player.get(), GST_STATE_PAUSED);
    }
}

}  // namespace velmora::media::gst
