// Decks that come and go for hours must leave nothing of GStreamer's behind:
// every element, pad, bus, caps, sample and buffer a deck's pipeline made is
// gone once its keeper has taken the pipeline down, however far the deck got.
// GStreamer's own leaks tracer lists what was made and what went; it has to be
// chosen before GStreamer starts, hence a test program of its own.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/media/gst/deck.hpp"
#include "app/media/gst/runtime.hpp"
#include "deck_threads.hpp"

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

GstTracer* leaks_tracer() {
    GstTracer* found = nullptr;
    GList* tracers = gst_tracing_get_active_tracers();
    for (GList* t = tracers; t != nullptr; t = t->next) {
        if (found == nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(t->data), "GstLeaksTracer") == 0) {
            found = GST_TRACER(gst_object_ref(t->data));
        }
    }
    g_list_free_full(tracers, gst_object_unref);
    return found;
}

// What a checkpoint lists under `field`, in order: address and type name. An
// address comes again once freed memory is reused.
std::vector<std::pair<std::string, std::string>> listed(const GstStructure* checkpoint, const char* field) {
    std::vector<std::pair<std::string, std::string>> objects;
    const GValue* list = gst_structure_get_value(checkpoint, field);
    for (guint i = 0; list != nullptr && i < gst_value_list_get_size(list); ++i) {
        const GstStructure* entry = gst_value_get_structure(gst_value_list_get_value(list, i));
        const gchar* address = gst_structure_get_string(entry, "address");
        const gchar* type = gst_structure_get_string(entry, "type-name");
        objects.emplace_back(address != nullptr ? address : "?", type != nullptr ? type : "?");
    }
    return objects;
}

// The addresses of the objects the tracer counts as alive. Those GStreamer
// keeps for good on purpose (caps it makes on first use of a code path, whose
// first use can come late) are not among them.
std::set<std::string> live_addresses(GstTracer* tracer) {
    std::set<std::string> addresses;
    GstStructure* info = nullptr;
    g_signal_emit_by_name(tracer, "get-live-objects", &info);
    const GValue* list = info != nullptr ? gst_structure_get_value(info, "live-objects-list") : nullptr;
    for (guint i = 0; list != nullptr && i < gst_value_list_get_size(list); ++i) {
        const GValue* object =
            gst_structure_get_value(gst_value_get_structure(gst_value_list_get_value(list, i)), "object");
        const gpointer address =
            G_VALUE_HOLDS_OBJECT(object) ? g_value_get_object(object) : g_value_get_boxed(object);
        char text[32];
        std::snprintf(text, sizeof text, "%p", address);
        addresses.insert(text);
    }
    // GStreamer 1.22 puts the objects in this list without references of its
    // own; freeing it would release references it never took. It stays.
    return addresses;
}

TEST(GstDeckTeardown, DecksOfEveryKindLeaveNoGStreamerObjectBehind) {
    ASSERT_EQ(setenv("GST_TRACERS", "leaks(stack-traces-flags=none)", 1), 0);
    ASSERT_EQ(start(), std::nullopt);
    GstTracer* tracer = leaks_tracer();
    ASSERT_NE(tracer, nullptr) << "GStreamer's leaks tracer is not there";

    // GStreamer keeps some objects for good on first use (type finders, caps
    // of its plug-ins); one round before counting makes them.
    run_decks();
    ASSERT_TRUE(testing::deck_threads_end(60s)) << "a pipeline never went down";
    g_signal_emit_by_name(tracer, "activity-start-tracking");
    run_decks();
    run_decks();
    ASSERT_TRUE(testing::deck_threads_end(60s)) << "a pipeline never went down";
    GstStructure* checkpoint = nullptr;
    g_signal_emit_by_name(tracer, "activity-get-checkpoint", &checkpoint);
    g_signal_emit_by_name(tracer, "activity-stop-tracking");
    ASSERT_NE(checkpoint, nullptr);

    // Per address, objects made less objects gone: above zero, one is still there.
    std::map<std::string, std::pair<int, std::string>> alive;
    const auto made = listed(checkpoint, "objects-created-list");
    for (const auto& [address, type] : made) {
        auto& [count, name] = alive[address];
        ++count;
        name = type;
    }
    for (const auto& [address, type] : listed(checkpoint, "objects-removed-list")) {
        --alive[address].first;
    }
    gst_structure_free(checkpoint);
    EXPECT_GT(made.size(), 1000u) << "the tracer saw no pipelines";
    const std::set<std::string> live = live_addresses(tracer);
    gst_object_unref(tracer);
    std::map<std::string, int> by_type;
    for (const auto& [address, entry] : alive) {
        if (entry.first > 0 && live.contains(address)) {
            by_type[entry.second] += entry.first;
        }
    }
    EXPECT_EQ(by_type, (std::map<std::string, int>{}));
}

}  // namespace
}  // namespace velmora::media::gst
