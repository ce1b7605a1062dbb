// The volume state a GStreamer deck shares with its running fades: the playbin,
// which a pause fade pauses at its end, the volume element in front of its
// sound output, and the levels given to it. The deck's keeper thread takes
// the pipeline down; a fade may hold it one step longer, and would take it
// down itself should it be the last holder.
#pragma once

#include <gst/gst.h>

#include <atomic>

#include "app/media/gst/ref.hpp"

namespace velmora::media::gst {

struct Gain {
    Gain(Ref<GstElement> player, Ref<GstElement> level);
    ~Gain();
    Gain(const Gain&) = delete;
    Gain& operator=(const Gain&) = delete;

    // Any thread. Linear volume, 0..1.
    void set_player_volume(float level) const;
    // Any thread. Stores the level in `current` and gives it to the player.
    void apply(float level);
    // Any thread. Pauses the pipeline; the engine thread alone starts it. Does
    // nothing once the pipeline is stopped: a pause that races the stop takes
    // it back to NULL.
    void pause_player() const;
    // Any thread. Takes the pipeline to NULL for good, straight from whatever
    // state it is in.
    void stop_player();

    const Ref<GstElement> player;      // the playbin
    const Ref<GstElement> level;       // its volume element; null without sound output
    std::atomic<float> current{1.0f};  // the volume last given to the player
    std::atomic<float> wanted{1.0f};   // the level a pause fade restores: 0 when muted, else the volume

private:
    std::atomic<bool> stopped_{false};
};

}  // namespace velmora::media::gst
