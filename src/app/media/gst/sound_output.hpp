// Where a deck's sound goes: the player's own volume element before the first
// output that opens, tried in a fixed order so that a machine without a sound
// device plays on silently and prints nothing.
#pragma once

#include <gst/gst.h>

#include "app/media/gst/ref.hpp"

namespace velmora::media::gst {

// A bin with one sink pad: a volume element named "level", then the desktop's
// sound server (PulseAudio, which PipeWire desktops also serve), else ALSA's
// default device, else a fake sink that still runs on the clock. None when
// GStreamer lacks even the volume element or the fake sink. Any thread.
Ref<GstElement> sound_output();

}  // namespace velmora::media::gst
