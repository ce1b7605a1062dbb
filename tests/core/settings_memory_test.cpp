// What the settings reader allocates for a text that is mostly values under
// unknown keys. A binary of its own: it counts every operator new of the
// process while a read runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <variant>

#include "core/schedule/settings.hpp"

namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> counted{0};
}  // namespace

// Plain malloc and free underneath, so the pairs match whichever form the
// compiler picks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        counted.fetch_add(size, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace velmora_core::schedule {
namespace {

std::string zeros(int count) {
    std::string text = "[0";
    for (int i = 1; i < count; ++i) {
        text += ",0";
    }
    return text + "]";
}

// A value under an unknown key is skipped as it is read: megabytes of them
// cost the reader no more than its known values do.
TEST(SettingsReader, SkippedValuesCostNoMemory) {
    std::string members = "{";
    for (int i = 0; i < 100'000; ++i) {
        members += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\": {\"x\": [null, true, \"text\"]}";
    }
    members += "}";
    const std::string text =
        "{\"inserts\": [{\"enabled\": true, \"time\": 5, \"extra\": " + zeros(1'000'000) +
        "}], \"volume\": " + zeros(1'000'000) + ", \"more\": " + members + ", \"idle\": \"Skip\"}";
    ASSERT_GT(text.size(), 5'000'000U);

    counted = 0;
    counting = true;
    const SettingsOrError result = Settings::from_json(text);
    counting = false;

    ASSERT_TRUE(std::holds_alternative<Settings>(result)) << std::get<std::string>(result);
    Settings expected;
    expected.inserts.push_back(Insert{.path = {}, .time = 5, .enabled = true, .builtin = false});
    expected.idle = Idle::Skip;
    EXPECT_EQ(std::get<Settings>(result), expected);
    EXPECT_LT(counted.load(), 64U * 1024U) << "bytes allocated while reading " << text.size() << " bytes";
}

}  // namespace
}  // namespace velmora_core::schedule
