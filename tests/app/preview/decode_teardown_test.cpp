// Thumbnails decoded for hours must leave nothing of GStreamer's behind: every
// element, pad, bus, caps, sample and buffer a decode made is gone when it
// returns, whether it found a picture, fell back to the file's start or failed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/media/gst/runtime.hpp"
#include "app/preview/decode.hpp"
#include "support/gst_leaks.hpp"

namespace velmora::preview {
namespace {

void decode_every_kind() {
    for (const char* file : {"count-25.mp4", "hd-709.mp4", "cut-short.mp4", "sound-only.mp4", "not-media.mp4",
                             "zeroed.mp4", "missing.mp4"}) {
        decode_middle(std::filesystem::path(VELMORA_CLIPS_DIR) / file);
    }
}

TEST(DecodeMiddleTeardown, DecodesOfEveryKindLeaveNoGStreamerObjectBehind) {
    ASSERT_EQ(setenv("GST_TRACERS", "leaks(stack-traces-flags=none)", 1), 0);
    ASSERT_EQ(media::gst::start(), std::nullopt);
    GstTracer* tracer = testing::leaks_tracer();
    ASSERT_NE(tracer, nullptr) << "GStreamer's leaks tracer is not there";

    // GStreamer keeps some objects for good on first use (type finders, caps
    // of its plug-ins); one round before counting makes them.
    decode_every_kind();
    const auto one_round = [&] { return testing::left_alive(tracer, decode_every_kind); };
    testing::LeakCount count = one_round();
    // A leak of ours is left behind by every round. On a machine loaded to the
    // point of slowing every step, decodebin has now and then been seen still
    // holding a few of its pads after one round; only what two more rounds
    // each leave too counts.
    for (int round = 0; round < 2 && !count.alive.empty(); ++round) {
        const testing::LeakCount again = one_round();
        std::erase_if(count.alive, [&](const auto& entry) { return !again.alive.contains(entry.first); });
    }
    gst_object_unref(tracer);
    EXPECT_GT(count.made, 1000u) << "the tracer saw no pipelines";
    EXPECT_EQ(count.alive, (std::map<std::string, int>{}));
}

}  // namespace
}  // namespace velmora::preview
