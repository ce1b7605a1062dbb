// Decoded GStreamer samples as the application's picture value: the 4:2:0
// planes stay in the buffer that reached the sink (the decoder's own, or the
// converter's for other formats), mapped and referenced, never copied.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <optional>

#include "app/media/frame.hpp"

namespace velmora::media::gst {

struct Colour {
    frame::Matrix matrix = frame::Matrix::Bt601;
    bool full_range = false;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// The colour of pictures with these caps: matrix and range from their
// colorimetry; without a known matrix, BT.709 from 720 lines up, else BT.601;
// without a known range, video range.
Colour colour_of(const GstCaps* caps, std::uint64_t height);

// The sample's picture as a Native frame; none unless its caps describe NV12 or
// I420. Pixels that cannot be mapped give a picture with null planes.
std::optional<frame::Frame> native_frame(GstSample* sample);

// The stream time of the sample's buffer in seconds (the container's own clock,
// so B-frame delays in the segment do not shift it); none when unknown.
std::optional<double> stream_seconds(GstSample* sample);

}  // namespace velmora::media::gst
