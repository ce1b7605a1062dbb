// Release versions of the program (1.4.2, 1.5.0-beta.2) and the one order the
// update library uses to tell which of two versions is newer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace appkit_update::version {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Everything after the first "-"; absent for a release. Only tells a
    // pre-release from a release: its content never takes part in the order.
    std::optional<std::string> pre;

    // None when `text` is not a version: three dot-separated decimal numbers
    // (each fitting 64 bits unsigned), optionally "-" and a label of ASCII
    // letters, digits, "." and "-"; spaces and tabs around it are ignored.
    static std::optional<Version> parse(std::string_view text);

    // True when this version comes after `other`: a larger number triple, or
    // the same triple as a release against a pre-release. Two pre-releases of
    // the same numbers are never ordered.
    bool is_newer_than(const Version& other) const;

    friend bool operator==(const Version&, const Version&) = default;
};

}  // namespace appkit_update::version
