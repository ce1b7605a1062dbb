#include "app/preview/decode.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/media/gst/ref.hpp"
#include "app/media/gst/runtime.hpp"
#include "app/media/gst/work_time.hpp"

namespace velmora::preview {

using media::gst::ErrorPtr;
using media::gst::Ref;

double middle_time(double start, double length, double rate) {
    const double period = rate > 1.0 && std::isfinite(rate) ? 1.0 / rate : 1.0 / 30.0;
    const double half = length / 2.0;
    if (!std::isfinite(half)) {
        return start;
    }
    return start + std::min(std::max(length - period, 0.0), std::max(half, 0.0));
}

namespace {

// How long one step of decoding may go without moving on (its threads using
// the processor) before the file counts as unreadable. A busy machine slows a
// step down but does not stop it.
constexpr auto step_limit = std::chrono::seconds(10);

// How long one look at the bus waits before the step's progress is read.
constexpr GstClockTime bus_look = 100 * GST_MSECOND;

struct VideoInfo {
    double start = 0.0;     // seconds
    double duration = 0.0;  // of the whole file, seconds; 0 when unknown
    double rate = 0.0;      // pictures per second; 0 when unknown
    double width = 0.0;     // shown width (pixel aspect applied, turned upright)
    double height = 0.0;
    bool quarter_turn = false;  // the stored picture is turned by 90° or 270° to show it
};

struct Size {
    int width = 0;
    int height = 0;
};

Size fitted(const VideoInfo& info) {
    const double scale = std::min({1.0, max_width / info.width, max_height / info.height});
    return {std::max(1, static_cast<int>(std::lround(info.width * scale))),
            std::max(1, static_cast<int>(std::lround(info.height * scale)))};
}

// A thumbnail is one picture: decoders work on a single thread, so that many
// thumbnails decoding at once leave the cores to the windows and the engine.
void one_thread(GstBin*, GstBin*, GstElement* element, gpointer) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads") != nullptr)
        g_object_set(element, "max-threads", 1, nullptr);
}

// One decoding pipeline, paused on a file: playbin with video only, its
// pictures scaled, turned upright and converted to RGBA by GStreamer. The
// scaling comes before the turn: a fixed size after it is negotiated before
// the turn is known (the orientation tag comes later), and the picture ends up
// squeezed.
class Grabber {
public:
    ~Grabber() {
        if (playbin_) {
            gst_element_set_state(playbin_.get(), GST_STATE_NULL);
        }
    }

    // Paused on the file's first picture; false when it cannot get there.
    bool open(const std::string& uri) {
        playbin_ = Ref<GstElement>::retain(gst_element_factory_make("playbin", nullptr));
        GError* error = nullptr;
        Ref<GstElement> bin = Ref<GstElement>::retain(gst_parse_bin_from_description(
            "videoscale add-borders=false ! capsfilter name=fit ! videoflip video-direction=auto"
            " ! videoconvert ! capsfilter caps=video/x-raw,format=RGBA ! appsink name=out sync=false",
            TRUE, &error));
        ErrorPtr owned(error);
        if (!playbin_ || !bin) {
            return false;
        }
        fit_ = Ref<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(bin.get()), "fit"));
        sink_ = Ref<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(bin.get()), "out"));
        // A picture needs no sound: without a sink of its own, playbin would
        // find and open the system's sound output, even with video only.
        Ref<GstElement> silent = Ref<GstElement>::retain(gst_element_factory_make("fakesink", nullptr));
        if (!silent) {
            return false;
        }
        g_signal_connect(playbin_.get(), "deep-element-added", G_CALLBACK(one_thread), nullptr);
        constexpr guint video_only = 1u << 0;
        g_object_set(playbin_.get(), "uri", uri.c_str(), "video-sink", bin.get(), "audio-sink", silent.get(),
                     "flags", video_only, nullptr);
        bus_ = Ref<GstBus>::adopt(gst_element_get_bus(playbin_.get()));
        gst_bus_set_sync_handler(
            bus_.get(), follow_work, new std::shared_ptr<media::gst::WorkTime>(work_),
            [](gpointer data) { delete static_cast<std::shared_ptr<media::gst::WorkTime>*>(data); });
        if (gst_element_set_state(playbin_.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
            !settle()) {
            return false;
        }
        gint videos = 0;
        g_object_get(playbin_.get(), "n-video", &videos, nullptr);
        return videos > 0;
    }

    // What the first picture and the file say; none without a picture size.
    std::optional<VideoInfo> info() {
        Ref<GstSample> first =
            Ref<GstSample>::adopt(gst_app_sink_try_pull_preroll(GST_APP_SINK(sink_.get()), 0));
        GstCaps* caps = first ? gst_sample_get_caps(first.get()) : nullptr;
        GstVideoInfo video;
        if (caps == nullptr || !gst_video_info_from_caps(&video, caps) || video.width <= 0 ||
            video.height <= 0) {
            return std::nullopt;
        }
        VideoInfo info;
        const double aspect =
            video.par_n > 0 && video.par_d > 0 ? static_cast<double>(video.par_n) / video.par_d : 1.0;
        info.width = video.width * aspect;
        info.height = video.height;
        info.rate = video.fps_d > 0 ? static_cast<double>(video.fps_n) / video.fps_d : 0.0;
        GstBuffer* buffer = gst_sample_get_buffer(first.get());
        const GstSegment* segment = gst_sample_get_segment(first.get());
        if (buffer != nullptr && segment != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)) {
            const guint64 at = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            if (at != GST_CLOCK_TIME_NONE && at > 0) {
                info.start = static_cast<double>(at) / GST_SECOND;
            }
        }
        gint64 length = 0;
        if (gst_element_query_duration(playbin_.get(), GST_FORMAT_TIME, &length) && length > 0) {
            info.duration = static_cast<double>(length) / GST_SECOND;
        }
        // The stored picture, as it enters the turn.
        Ref<GstPad> stored_pad = Ref<GstPad>::adopt(gst_element_get_static_pad(fit_.get(), "sink"));
        Ref<GstCaps> stored =
            Ref<GstCaps>::adopt(stored_pad ? gst_pad_get_current_caps(stored_pad.get()) : nullptr);
        GstVideoInfo before_turn;
        if (stored && gst_video_info_from_caps(&before_turn, stored.get())) {
            info.quarter_turn = before_turn.width != before_turn.height &&
                                before_turn.width == video.height && before_turn.height == video.width;
        }
        return info;
    }

    // The picture shown at `seconds`, scaled to `size` once upright; none when
    // there is none.
    std::optional<media::frame::Frame> grab(double seconds, Size size, bool quarter_turn) {
        const Size stored = quarter_turn ? Size{size.height, size.width} : size;
        Ref<GstCaps> caps = Ref<GstCaps>::adopt(
            gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, stored.width, "height", G_TYPE_INT,
                                stored.height, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
        g_object_set(fit_.get(), "caps", caps.get(), nullptr);
        const auto at = static_cast<gint64>(std::llround(std::max(seconds, 0.0) * GST_SECOND));
        if (!gst_element_seek_simple(playbin_.get(), GST_FORMAT_TIME,
                                     static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                     at) ||
            !settle()) {
            return std::nullopt;
        }
        Ref<GstSample> sample =
            Ref<GstSample>::adopt(gst_app_sink_try_pull_preroll(GST_APP_SINK(sink_.get()), 0));
        return sample ? to_frame(sample.get(), size) : std::nullopt;
    }

private:
    // Waits for the pipeline to preroll; false on an error or after too long.
    bool settle() {
        media::gst::Progress progress(*work_);
        for (;;) {
            Ref<GstMessage> message = Ref<GstMessage>::adopt(gst_bus_timed_pop_filtered(
                bus_.get(), bus_look,
                static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR)));
            if (message) {
                return GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ASYNC_DONE;
            }
            if (progress.still_for() >= step_limit) {
                return false;
            }
        }
    }

    // The bus's sync handler: on the thread that posts, every message passes on.
    static GstBusSyncReply follow_work(GstBus*, GstMessage* message, gpointer data) {
        (*static_cast<std::shared_ptr<media::gst::WorkTime>*>(data))->follow(message);
        return GST_BUS_PASS;
    }

    static std::optional<media::frame::Frame> to_frame(GstSample* sample, Size size) {
        GstVideoInfo video;
        GstCaps* caps = gst_sample_get_caps(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&video, caps) ||
            GST_VIDEO_INFO_FORMAT(&video) != GST_VIDEO_FORMAT_RGBA || video.width != size.width ||
            video.height != size.height) {
            return std::nullopt;
        }
        GstVideoFrame mapped;
        if (!gst_video_frame_map(&mapped, &video, buffer, GST_MAP_READ)) {
            return std::nullopt;
        }
        const auto row = static_cast<std::size_t>(size.width) * 4;
        std::vector<std::uint8_t> pixels(row * static_cast<std::size_t>(size.height));
        const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
        const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0));
        for (int y = 0; y < size.height; ++y) {
            std::memcpy(pixels.data() + row * static_cast<std::size_t>(y),
                        data + stride * static_cast<std::size_t>(y), row);
        }
        gst_video_frame_unmap(&mapped);
        return media::frame::Frame(media::frame::Frame::from_rgba(
            static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height), pixels));
    }

    Ref<GstElement> playbin_;
    Ref<GstElement> fit_;
    Ref<GstElement> sink_;
    Ref<GstBus> bus_;
    // Streaming threads may still leave while the pipeline goes down.
    std::shared_ptr<media::gst::WorkTime> work_ = std::make_shared<media::gst::WorkTime>();
};

// Only a regular file is decoded (through symbolic links): opening a FIFO
// waits for a writer for ever, and a device is no video.
bool regular_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::optional<media::frame::Frame> decode_middle(const std::filesystem::path& path) {
    if (!regular_file(path) || media::gst::start()) {
        return std::nullopt;
    }
    const std::string uri = media::gst::uri_of(path);
    if (uri.empty()) {
        return std::nullopt;
    }
    std::optional<VideoInfo> info;
    {
        Grabber middle;
        if (!middle.open(uri) || !(info = middle.info())) {
            return std::nullopt;
        }
        const double length = std::max(0.0, info->duration - info->start);
        if (auto picture = middle.grab(middle_time(info->start, length, info->rate), fitted(*info),
                                       info->quarter_turn)) {
            return picture;
        }
    }
    // A file that fails at its middle may still have its start: a fresh
    // pipeline, since the first may be stuck in its failure.
    Grabber start;
    if (!start.open(uri)) {
        return std::nullopt;
    }
    return start.grab(info->start, fitted(*info), info->quarter_turn);
}

}  // namespace velmora::preview
