// Fuzzes version reading and order. The input is two version texts split at
// the first zero byte. What reads must be made only of the allowed characters,
// read the same when written back, and the order must be irreflexive,
// asymmetric and agree with the number triples.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>

#include "kit/update/version.hpp"

using appkit_update::version::Version;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_version: %s\n", what);
    std::abort();
}

std::string written(const Version& v) {
    std::string text =
        std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (v.pre)
        text += "-" + *v.pre;
    return text;
}

void check_one(std::string_view text, const std::optional<Version>& v) {
    if (!v)
        return;
    for (char c : text) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             c == '.' || c == '-' || c == ' ' || c == '\t';
        if (!allowed)
            fault("read a version holding a character outside the allowed set");
    }
    if (Version::parse(written(*v)) != v)
        fault("a version read differently once written");
    if (v->is_newer_than(*v))
        fault("a version is newer than itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto zero = input.find('\0');
    const std::string_view first = input.substr(0, zero);
    const std::string_view second =
        zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);
    const auto a = Version::parse(first);
    const auto b = Version::parse(second);
    check_one(first, a);
    check_one(second, b);
    if (!a || !b)
        return 0;
    const bool a_newer = a->is_newer_than(*b);
    const bool b_newer = b->is_newer_than(*a);
    if (a_newer && b_newer)
        fault("two versions each newer than the other");
    const auto ta = std::tie(a->major, a->minor, a->patch);
    const auto tb = std::tie(b->major, b->minor, b->patch);
    if (ta != tb && a_newer != (ta > tb))
        fault("the order disagrees with the numbers");
    if (ta == tb && a_newer != (!a->pre && b->pre))
        fault("the order of a release and its pre-release is wrong");
    return 0;
}
