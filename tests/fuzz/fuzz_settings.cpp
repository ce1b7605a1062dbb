// Fuzzes the settings reader: it must never accept text that is not one JSON
// value (judged by an independent grammar check) or that nests beyond 128
// levels, and whatever it accepts must survive write → read → write.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/schedule/settings.hpp"
#include "strict_json.hpp"

using velmora_core::schedule::Settings;
using velmora_core::schedule::SettingsOrError;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_settings: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SettingsOrError read = Settings::from_json(text);
    const auto* settings = std::get_if<Settings>(&read);
    if (settings == nullptr) {
        if (std::get<std::string>(read).empty()) {
            fault("refused without a message");
        }
        return 0;
    }
    const auto depth = velmora_fuzz::StrictJson::depth_of(text);
    if (!depth) {
        fault("accepted text that is not one JSON value");
    }
    if (*depth > 128) {
        fault("accepted nesting beyond 128 levels");
    }
    const std::string written = settings->to_json();
    if (written.empty()) {
        fault("could not write settings it had read");
    }
    const SettingsOrError again = Settings::from_json(written);
    const auto* reread = std::get_if<Settings>(&again);
    if (reread == nullptr) {
        fault("refused its own text");
    }
    if (!(*reread == *settings)) {
        fault("settings changed on write and read");
    }
    if (reread->to_json() != written) {
        fault("text changed on a second write");
    }
    return 0;
}
