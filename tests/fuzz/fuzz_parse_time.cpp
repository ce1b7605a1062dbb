// Fuzzes the clock-time parser: any text gives none or a time of day, and a
// time it gives reads back the same from its own "H:MM:SS" form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/schedule/due.hpp"

using velmora_core::schedule::parse_time;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto seconds = parse_time(text);
    if (!seconds) {
        return 0;
    }
    if (*seconds >= 86400) {
        std::fprintf(stderr, "fuzz_parse_time: %u is past the day\n", *seconds);
        std::abort();
    }
    const std::string canonical = std::to_string(*seconds / 3600) + ":" + std::to_string(*seconds / 60 % 60) +
                                  ":" + std::to_string(*seconds % 60);
    if (parse_time(canonical) != seconds) {
        std::fprintf(stderr, "fuzz_parse_time: \"%s\" does not read back\n", canonical.c_str());
        std::abort();
    }
    return 0;
}
