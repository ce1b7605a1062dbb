// Decks that come and go for hours must leave nothing of GStreamer's behind:
// every element, pad, bus, caps, sample and buffer a deck's pipeline made is
// gone once its keeper has taken the pipeline down, however far the deck got.
// GStreamer's own leaks tracer lists what was made and what went; it has to be
// chosen before GStreamer starts, hence a test program of its own.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "app/media/gst/deck.hpp"
#include "app/media/gst/runtime.hpp"
#include "deck_threads.hpp"
#include "support/gst_leaks.hpp"

namespace velmora::media::gst {
namespace {

using namespace std::chrono_literals;

// How far a deck gets before it goes.
enum class Stage { Opening, Settled, Playing };

void run_deck(const std::string& file, Stage stage) {
    auto deck = GstDeck::open(std::filesystem::path(VELMORA_CLIPS_DIR) / file);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (stage != Stage::Opening && deck->poll().kind == OpenState::Kind::Pending &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    if (stage == Stage::Playing) {
        deck->play();
        for (int k = 0; k < 60; ++k) {
            deck->frame();
            std::this_thread::sleep_for(5ms);
        }
        deck->pause();
    }
}

void run_decks() {
    for (const char* file : {"count-25.mp4", "hd-709.mp4", "sound-only.mp4"}) {
        run_deck(file, Stage::Playing);
        run_deck(file, Stage::Settled);
        run_deck(file, Stage::Opening);
    }
    run_deck("not-media.mp4", Stage::Settled);
    run_deck("missing.mp4", Stage::Settled);
}

TEST(GstDeckTeardown, DecksOfEveryKindLeaveNoGStreamerObjectBehind) {
    ASSERT_EQ(setenv("GST_TRACERS", "leaks(stack-traces-flags=none)", 1), 0);
    ASSERT_EQ(start(), std::nullopt);
    GstTracer* tracer = velmora::testing::leaks_tracer();
    ASSERT_NE(tracer, nullptr) << "GStreamer's leaks tracer is not there";

    // GStreamer keeps some objects for good on first use (type finders, caps
    // of its plug-ins); one round before counting makes them.
    run_decks();
    ASSERT_TRUE(testing::deck_threads_end(60s)) << "a pipeline never went down";
    bool ended = false;
    const velmora::testing::LeakCount count = velmora::testing::left_alive(tracer, [&] {
        run_decks();
        run_decks();
        ended = testing::deck_threads_end(60s);
    });
    gst_object_unref(tracer);
    ASSERT_TRUE(ended) << "a pipeline never went down";
    EXPECT_GT(count.made, 1000u) << "the tracer saw no pipelines";
    EXPECT_EQ(count.alive, (std::map<std::string, int>{}));
}

}  // namespace
}  // namespace velmora::media::gst
