// Fuzzes the reader of recent.json: it must never accept text that is not one
// JSON value (judged by an independent grammar check), and whatever list it
// accepts must survive write → read → write unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/recent/recent_json.hpp"
#include "strict_json.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_recent: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace recent = velmora::recent;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = recent::parse(text);
    if (!entries) {
        return 0;
    }
    const auto depth = velmora_fuzz::StrictJson::depth_of(text);
    if (!depth || *depth != 1) {
        fault("accepted text that is not one flat JSON array");
    }
    const std::vector<std::filesystem::path> paths(entries->begin(), entries->end());
    const auto written = recent::to_json(paths);
    if (!written) {
        fault("could not write entries it had read");
    }
    const auto again = recent::parse(*written);
    if (!again) {
        fault("refused its own text");
    }
    if (*again != *entries) {
        fault("entries changed on write and read");
    }
    const std::vector<std::filesystem::path> reread(again->begin(), again->end());
    if (recent::to_json(reread) != written) {
        fault("text changed on a second write");
    }
    return 0;
}
