#include "app/media/gst/sound_output.hpp"

namespace velmora::media::gst {

namespace {

// The sinks that can reach a real device, best first. autoaudiosink is not
// used: after these it tries sinks (OpenAL, JACK) whose libraries write their
// failures straight to standard error. The ALSA plug-in sends the library's
// messages to GStreamer's debug log instead.
constexpr const char* device_sinks[] = {"pulsesink", "alsasink"};

// The sink when it opens its device (or server) now; it is handed back closed.
Ref<GstElement> sink_that_opens(const char* factory) {
    Ref<GstElement> sink = Ref<GstElement>::retain(gst_element_factory_make(factory, nullptr));
    if (!sink) {
        return {};
    }
    const bool opens = gst_element_set_state(sink.get(), GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
    gst_element_set_state(sink.get(), GST_STATE_NULL);
    return opens ? sink : Ref<GstElement>();
}

// Without a device the player still runs on the clock, as it does with sound.
Ref<GstElement> clocked_fake_sink() {
    Ref<GstElement> sink = Ref<GstElement>::retain(gst_element_factory_make("fakesink", nullptr));
    if (sink) {
        g_object_set(sink.get(), "sync", TRUE, nullptr);
    }
    return sink;
}

Ref<GstElement> first_output() {
    for (const char* factory : device_sinks) {
        if (Ref<GstElement> sink = sink_that_opens(factory)) {
            return sink;
        }
    }
    return clocked_fake_sink();
}

}  // namespace

Ref<GstElement> sound_output() {
    // Our own volume element: playbin's soft volume leaks its one in GStreamer 1.22.
    Ref<GstElement> level = Ref<GstElement>::retain(gst_element_factory_make("volume", "level"));
    Ref<GstElement> sink = first_output();
    if (!level || !sink) {
        return {};
    }
    Ref<GstElement> bin = Ref<GstElement>::retain(gst_bin_new(nullptr));
    gst_bin_add_many(GST_BIN(bin.get()), level.get(), sink.get(),
                     nullptr);  // the bin takes its own references
    Ref<GstPad> input = Ref<GstPad>::adopt(gst_element_get_static_pad(level.get(), "sink"));
    if (!gst_element_link(level.get(), sink.get()) ||
        !gst_element_add_pad(bin.get(), gst_ghost_pad_new("sink", input.get()))) {
        return {};
    }
    return bin;
}

}  // namespace velmora::media::gst
