#include "app/media/gst/pipeline.hpp"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasetransform.h>
#include <gst/video/gstvideodecoder.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/media/gst/runtime.hpp"
#include "app/media/gst/sound_output.hpp"

namespace velmora::media::gst {

namespace {

// playbin's flags (GstPlayFlags lives inside the plug-in, not in a header).
constexpr guint play_video = 1u << 0;
constexpr guint play_audio = 1u << 1;
constexpr guint play_native_video = 1u << 6;  // no converter or scaler of playbin's own before our branch

// Pictures are handed over this much before they are due, so the newest one is
// on hand when the window paints it. Nanoseconds.
constexpr gint64 look_ahead_ns = 30 * GST_MSECOND;

// Threads of a video decoder. GStreamer's libav decoders take one per core by
// default and hold a picture in flight on each: on eight cores about 70 MB more
// at 1080p and a later first picture, while two decode 1080p several times
// faster than it plays.
constexpr gint decoder_threads = 2;

// Runs on whichever thread posts the message. Touches the signals only;
// errors stay on the bus for the engine thread, everything else is dropped (a
// dropped message is the handler's to release).
GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        return GST_BUS_PASS;
    }
    auto& signals = **static_cast<std::shared_ptr<Signals>*>(data);
    signals.work.follow(message);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        // In this order: whoever sees `ended` also finds the stop to make.
        signals.stop_at_end.store(true);
        signals.ended.store(true);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DURATION_CHANGED) {
        signals.duration_changed.store(true);
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// Runs on the streaming thread that reads the file, pushing or pulled.
GstPadProbeReturn on_source_read(GstPad*, GstPadProbeInfo*, gpointer data) {
    (*static_cast<std::shared_ptr<Signals>*>(data))->reads.fetch_add(1);
    return GST_PAD_PROBE_OK;
}

// Counts the reads of the playbin's file source; false when it has no source
// pad to watch (then a stalled opening cannot be told).
bool count_reads(GstElement* playbin, const std::shared_ptr<Signals>& signals) {
    GstElement* raw = nullptr;
    g_object_get(playbin, "source", &raw, nullptr);
    Ref<GstElement> source = Ref<GstElement>::adopt(raw);
    Ref<GstPad> pad = Ref<GstPad>::adopt(source ? gst_element_get_static_pad(source.get(), "src") : nullptr);
    if (!pad) {
        return false;
    }
    const auto kinds = static_cast<GstPadProbeType>(
        GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_SCHEDULING);
    gst_pad_add_probe(pad.get(), kinds, on_source_read, new std::shared_ptr<Signals>(signals),
                      [](gpointer data) { delete static_cast<std::shared_ptr<Signals>*>(data); });
    return true;
}

Ref<GstElement> make_element(const char* factory) {
    return Ref<GstElement>::retain(gst_element_factory_make(factory, nullptr));
}

// The picture path: playbin's video is turned upright by the stream's
// orientation tag and goes through a converter into the appsink, which takes
// 8-bit 4:2:0 only. A decoder that gives NV12 or I420 for an unturned stream
// passes every element untouched (the very buffer, no copy); any other
// decodable format (10-bit, 4:2:2, 4:4:4) is converted to one of them, the
// converter keeping the source's matrix and range in the caps the picture is
// read with. The first converter hands the turn a format it takes; it too
// passes what the turn takes as it is. Gives the branch and its appsink; both
// null when an element is missing.
struct PictureOutput {
    Ref<GstElement> branch;
    Ref<GstElement> appsink;
};

// Pictures larger than `picture_limit` on either side (more than the painter
// can draw) fail to negotiate, so their file fails to open with GStreamer's
// reason before any such picture is made.
PictureOutput picture_output(std::uint32_t picture_limit) {
    GError* error = nullptr;
    Ref<GstElement> branch = Ref<GstElement>::retain(gst_parse_bin_from_description(
        "videoconvert ! videoflip name=turn video-direction=auto ! videoconvert ! appsink name=pictures",
        TRUE, &error));
    ErrorPtr owned(error);
    if (!branch || error != nullptr) {
        return {};
    }
    // GStreamer 1.22's videoflip starts unturned but not passing buffers
    // through, so it copied every picture; it sets passthrough itself whenever
    // a tag changes its turn.
    Ref<GstElement> turn = Ref<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(branch.get()), "turn"));
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(turn.get()), TRUE);
    Ref<GstElement> appsink = Ref<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(branch.get()), "pictures"));
    const std::string largest = std::to_string(std::max<std::uint32_t>(picture_limit, 1));
    Ref<GstCaps> caps =
        Ref<GstCaps>::adopt(gst_caps_from_string(("video/x-raw,format=(string){NV12,I420},width=(int)[1," +
                                                  largest + "],height=(int)[1," + largest + "]")
                                                     .c_str()));
    // The newest picture only; appsink keeps no end-of-stream back for an unread one.
    g_object_set(appsink.get(), "caps", caps.get(), "max-buffers", 1u, "drop", TRUE, "wait-on-eos", FALSE,
                 "sync", TRUE, "ts-offset", -look_ahead_ns, nullptr);
    return {branch, appsink};
}

// playbin's "element-setup": each element it adds, before it starts.
void on_element_setup(GstElement*, GstElement* element, gpointer) {
    if (GST_IS_VIDEO_DECODER(element) &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads") != nullptr) {
        g_object_set(element, "max-threads", decoder_threads, nullptr);
    }
}

}  // namespace

// An exact seek; whether the player took it. Clears the end first, so only an
// end reached after the seek counts. Any thread.
bool send_seek(GstElement* player, Signals& signals, double seconds) {
    signals.ended.store(false);
    signals.stop_at_end.store(false);
    const auto at = static_cast<gint64>(std::llround(seconds * GST_SECOND));
    return gst_element_seek_simple(player, GST_FORMAT_TIME,
                                   static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                   std::max<gint64>(at, 0));
}

// Runs on the deck's keeper thread: builds the pipeline and sets it going to
// PAUSED, which probes the sound output and opens the file.
Started start_pipeline(const std::filesystem::path& path, const std::shared_ptr<Signals>& signals,
                       std::uint32_t picture_limit) {
    const WorkTime::Stint counted(signals->work);
    if (auto failure = start()) {
        return std::unexpected(*failure);
    }
    // A name with a NUL byte names no file: the calls below would read it only
    // up to that byte, and so open another file.
    if (path.native().find('\0') != std::string::npos) {
        return std::unexpected(not_found());
    }
    const std::string uri = uri_of(path);
    Ref<GstElement> playbin = make_element("playbin");
    auto [sink, pictures] = picture_output(picture_limit);
    Ref<GstElement> audio = sound_output();
    Ref<GstElement> level = audio ? Ref<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(audio.get()), "level"))
                                  : Ref<GstElement>();
    if (uri.empty() || !playbin || !sink || !level) {
        return std::unexpected(
            uri.empty()
                ? describe(nullptr)
                : "GStreamer's playbin, videoconvert, videoflip, appsink, volume or audio sink is missing");
    }

    g_object_set(playbin.get(), "uri", uri.c_str(), "video-sink", sink.get(), "audio-sink", audio.get(),
                 "flags", play_video | play_audio | play_native_video, nullptr);

    g_signal_connect(playbin.get(), "element-setup", G_CALLBACK(on_element_setup), nullptr);
    Pipeline pipeline;
    pipeline.sink = pictures;
    pipeline.bus = Ref<GstBus>::adopt(gst_element_get_bus(playbin.get()));
    gst_bus_set_sync_handler(pipeline.bus.get(), on_bus_message, new std::shared_ptr<Signals>(signals),
                             [](gpointer data) { delete static_cast<std::shared_ptr<Signals>*>(data); });
    pipeline.gain = std::make_shared<Gain>(playbin, level);
    // A failure here (a missing file) is also posted on the bus, read by poll().
    gst_element_set_state(playbin.get(), GST_STATE_PAUSED);
    // The source exists once the state change has started.
    pipeline.reads_counted = count_reads(playbin.get(), signals);
    return pipeline;
}

}  // namespace velmora::media::gst
