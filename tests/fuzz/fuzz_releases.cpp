// Fuzzes the release list reader and the changes built from it: only one JSON
// array is ever read, and the changes always run newest first, one per
// version, from just after the running version up to the offered one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "kit/update/check.hpp"
#include "strict_json.hpp"

using appkit_update::version::Version;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_releases: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto releases = appkit_update::check::read_releases(200, text);
    if (!releases)
        return 0;
    std::string_view body = text;
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    const auto depth = velmora_fuzz::StrictJson::depth_of(body);
    if (!depth || *depth > 128 || body.find('[') == std::string_view::npos)
        fault("read a list from text that is not one JSON array");

    appkit_update::manifest::Manifest offered;
    offered.version = "1.5.0";
    const Version running{1, 2, 0, {}};
    const Version top{1, 5, 0, {}};
    const auto changes = appkit_update::check::changes(offered, running, releases);
    if (changes.empty())
        fault("no entry for the offered version");
    bool has_top = false;
    std::optional<Version> previous;
    for (const auto& release : changes) {
        const auto v = Version::parse(release.version);
        if (!v || !v->is_newer_than(running) ||
            std::tie(v->major, v->minor, v->patch) > std::tie(top.major, top.minor, top.patch))
            fault("a change outside the range");
        if (v->major == 1 && v->minor == 5 && v->patch == 0)
            has_top = true;
        if (previous && (v->is_newer_than(*previous) ||
                         (!previous->is_newer_than(*v) && previous->pre.has_value() == v->pre.has_value())))
            fault("changes out of order or repeated");
        previous = v;
    }
    if (!has_top)
        fault("no entry for the offered numbers");
    return 0;
}
