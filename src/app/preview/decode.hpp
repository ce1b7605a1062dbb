// One small picture from the middle of a video file, for the insert thumbnails
// of the settings window. Decodes on the calling thread; safe on any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "app/media/frame.hpp"

namespace velmora::preview {

// The largest thumbnail; a picture is scaled down to fit, keeping its shape.
inline constexpr unsigned max_width = 320;
inline constexpr unsigned max_height = 180;

// The time to take the thumbnail at, in seconds: the middle of the video that
// starts at `start` and lasts `length`, but never later than one picture
// period before its end. `rate` is pictures per second; 30 when not above 1.
double middle_time(double start, double length, double rate);

// The picture at middle_time as RGBA of at most max_width × max_height, or the
// picture at the video's start when that one cannot be decoded; none for a
// file that is not a regular file, cannot be opened or has no video.
std::optional<media::frame::Frame> decode_middle(const std::filesystem::path& path);

}  // namespace velmora::preview
