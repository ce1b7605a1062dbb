/*
 * Wraps a decoded sample as a frame whose plane pointers lead into the sample's own buffer, and
 * works out its time. `native_frame` takes format and size from the caps, gets matrix and range
 * from `colour_of`, then maps the buffer; the picture owns that mapping, so the pointers last as
 * long as it does. `stream_seconds` works apart from this, from the buffer's timestamp and the
 * segment.
 */
#include "app/media/gst/picture.hpp"

#include <gst/video/video.h>

#include <memory>

namespace velmora::media::gst {

Colour colour_of(const GstCaps* caps, std::uint64_t height) {
    Colour colour;
    // 720 lines give Bt709 and 576 give Bt601. The default case of the switch below keeps this
    // choice too, while the range is still taken from the caps.
    colour.matrix = height >= 720 ? frame::Matrix::Bt709 : frame::Matrix::Bt601;
    if (caps == nullptr || gst_caps_get_size(caps) == 0) {
        return colour;
    }
    // The caps' own text, not GstVideoInfo: that fills in a guess by size.
    const gchar* text = gst_structure_get_string(gst_caps_get_structure(caps, 0), "colorimetry");
    GstVideoColorimetry colorimetry;
    if (text == nullptr || !gst_video_colorimetry_from_string(&colorimetry, text)) {
        return colour;
    }
    switch (colorimetry.matrix) {
        case GST_VIDEO_COLOR_MATRIX_BT601:
            colour.matrix = frame::Matrix::Bt601;
            break;
        case GST_VIDEO_COLOR_MATRIX_BT709:
            colour.matrix = frame::Matrix::Bt709;
            break;
        case GST_VIDEO_COLOR_MATRIX_BT2020:
            colour.matrix = frame::Matrix::Bt2020;
            break;
        default:
            break;
    }
    colour.full_range = colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    return colour;
}

std::optional<frame::Frame> native_frame(GstSample* sample) {
    // Caps and buffer are borrowed from the sample, so neither is released here.
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps)) {
        return std::nullopt;
    }
    frame::Layout layout;
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
        case GST_VIDEO_FORMAT_NV12:
            layout = frame::Layout::Nv12;
            break;
        case GST_VIDEO_FORMAT_I420:
            layout = frame::Layout::I420;
            break;
        default:
            return std::nullopt;
    }
    auto picture = std::make_shared<frame::NativePicture>();
    picture->width = GST_VIDEO_INFO_WIDTH(&info);
    picture->height = GST_VIDEO_INFO_HEIGHT(&info);
    picture->layout = layout;
    const Colour colour = colour_of(caps, picture->height);
    picture->matrix = colour.matrix;
    picture->full_range = colour.full_range;

    // The mapped frame holds a reference on the buffer until it is unmapped,
    // which happens on whichever thread lets go of the picture last.
    auto mapped = std::shared_ptr<GstVideoFrame>(new GstVideoFrame{}, [](GstVideoFrame* f) {
        gst_video_frame_unmap(f);
        delete f;
    });
    if (!gst_video_frame_map(mapped.get(), &info, buffer, GST_MAP_READ)) {
        mapped.reset();  // nothing to unmap; the planes stay null
    } else {
        const guint planes = GST_VIDEO_FRAME_N_PLANES(mapped.get());
        for (guint p = 0; p < planes && p < 3; ++p) {
            picture->planes[p] =
                static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(mapped.get(), p));
            // A stride counts bytes and may include padding, so rows are stepped by it and not by
            // the plane width.
            picture->strides[p] = GST_VIDEO_FRAME_PLANE_STRIDE(mapped.get(), p);
            // Plane p starts with component p in both layouts; an NV12 Cb Cr
            // pair counts as one sample.
            picture->plane_widths[p] = GST_VIDEO_FRAME_COMP_WIDTH(mapped.get(), p);
            // At 1920x1080 plane 1 is 960 by 540 in either layout; in NV12 those 960 pairs fill
            // 1920 bytes of each row.
            picture->plane_heights[p] = GST_VIDEO_FRAME_COMP_HEIGHT(mapped.get(), p);
        }
        // Without this the mapping would end on return and the plane pointers would dangle.
        picture->keep_alive = mapped;
    }
    return frame::Frame(frame::Frame::Native(std::move(picture)));
}

std::optional<double> stream_seconds(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (buffer == nullptr || segment == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) {
        return std::nullopt;
    }
    // A timestamp outside the segment gives GST_CLOCK_TIME_NONE. At normal rate, a segment
    // starting at 2 s with stream time 0 turns a timestamp of 5 s into 3 s.
    const guint64 t = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (t == GST_CLOCK_TIME_NONE) {
        return std::nullopt;
    }
    // The cast comes before the division to keep the fraction: 1500000000 ns gives 1.5, not 1.
    return static_cast<double>(t) / GST_SECOND;
}

}  // namespace velmora::media::gst
