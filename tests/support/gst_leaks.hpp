// GStreamer's leaks tracer for tests: which of GStreamer's objects a stretch of
// work made and left alive. The tracer is chosen before GStreamer starts
// (GST_TRACERS=leaks), so a test that uses it is a program of its own.
#pragma once

#include <gst/gst.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

// The running leaks tracer, with a reference for the caller; null without one.
inline GstTracer* leaks_tracer() {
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
inline std::vector<std::pair<std::string, std::string>> leaks_listed(const GstStructure* checkpoint,
                                                                     const char* field) {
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
// keeps for good on purpose (caps it makes on first use of a code path) are
// not among them.
inline std::set<std::string> leaks_live_addresses(GstTracer* tracer) {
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

struct LeakCount {
    std::size_t made = 0;              // objects made during the work
    std::map<std::string, int> alive;  // by type name: made during the work and alive after it
};

// Runs `work` with the tracer tracking, and counts what it left alive.
inline LeakCount left_alive(GstTracer* tracer, const std::function<void()>& work) {
    g_signal_emit_by_name(tracer, "activity-start-tracking");
    work();
    GstStructure* checkpoint = nullptr;
    g_signal_emit_by_name(tracer, "activity-get-checkpoint", &checkpoint);
    g_signal_emit_by_name(tracer, "activity-stop-tracking");
    LeakCount count;
    if (checkpoint == nullptr) {
        return count;
    }
    // Per address, objects made less objects gone: above zero, one is still there.
    std::map<std::string, std::pair<int, std::string>> by_address;
    const auto made = leaks_listed(checkpoint, "objects-created-list");
    count.made = made.size();
    for (const auto& [address, type] : made) {
        auto& [number, name] = by_address[address];
        ++number;
        name = type;
    }
    for (const auto& [address, type] : leaks_listed(checkpoint, "objects-removed-list")) {
        --by_address[address].first;
    }
    gst_structure_free(checkpoint);
    const std::set<std::string> live = leaks_live_addresses(tracer);
    for (const auto& [address, entry] : by_address) {
        if (entry.first > 0 && live.contains(address)) {
            count.alive[entry.second] += entry.first;
        }
    }
    return count;
}

}  // namespace velmora::testing
