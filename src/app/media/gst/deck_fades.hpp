// What a GStreamer deck's volume fades do on their ramp threads: give each
// level to the player, and at the end of a pause fade pause the player and
// give it back the wanted level. The deck (deck.cpp, engine thread) decides
// which fade to start and sets a fade's end itself when no thread can run it.
#pragma once

#include <functional>
#include <memory>

#include "app/media/gst/gain.hpp"

namespace velmora::media::gst {

// Ramp thread. Each level of a fade.
std::function<void(float)> fade_step(std::shared_ptr<Gain> gain);

// Ramp thread. The end of a pause fade.
std::function<void()> pause_fade_end(std::shared_ptr<Gain> gain);

}  // namespace velmora::media::gst
