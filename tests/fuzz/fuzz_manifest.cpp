// Fuzzes the manifest reader: it must never accept text that is not one JSON
// value (by an independent grammar check) or nests beyond 128 levels, must
// refuse such text with "not JSON" alone, must never accept a manifest that
// breaks a rule, and what it accepts must read again the same once written.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kit/update/manifest.hpp"
#include "kit/update/version.hpp"
#include "strict_json.hpp"

using appkit_update::manifest::Manifest;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_manifest: %s\n", what);
    std::abort();
}

bool plain_name(std::string_view name) {
    return !name.empty() && std::isalnum(static_cast<unsigned char>(name[0])) &&
           name.find("..") == std::string_view::npos && name.find('/') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const appkit_update::check::Expect expect{"linux", "prod"};
    const auto read = Manifest::read(text, expect);
    std::string_view body = text;
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    const auto depth = velmora_fuzz::StrictJson::depth_of(body);

    if (const auto* refused = std::get_if<std::vector<std::string>>(&read)) {
        if (refused->empty())
            fault("refused without a reason");
        if (!depth && *refused != std::vector<std::string>{"not JSON"})
            fault("text that is not JSON refused for another reason");
        return 0;
    }
    if (!depth)
        fault("accepted text that is not one JSON value");
    if (*depth > 128)
        fault("accepted nesting beyond 128 levels");
    const auto& m = std::get<Manifest>(read);
    if (m.schema != 1 || m.platform != "linux" || m.target != "prod" || m.size == 0 ||
        m.sha256.size() != 64 || !appkit_update::version::Version::parse(m.version) || !plain_name(m.file))
        fault("accepted a manifest that breaks a rule");

    nlohmann::json written = {{"schema", m.schema},
                              {"platform", m.platform},
                              {"target", m.target},
                              {"version", m.version},
                              {"file", m.file},
                              {"size", m.size},
                              {"sha256", m.sha256},
                              {"released", m.released},
                              {"notes", {{"en", m.notes.en}, {"uk", m.notes.uk}}}};
    const auto again = Manifest::read(written.dump(), expect);
    const auto* reread = std::get_if<Manifest>(&again);
    if (reread == nullptr || !(*reread == m))
        fault("an accepted manifest changed when written and read again");
    return 0;
}
