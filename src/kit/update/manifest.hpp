// The update site's latest manifest: the newest version and the disk image that
// carries it. The reader checks every acceptance rule and reports all broken
// ones as English texts for diagnosis; only a document that breaks none becomes
// a Manifest.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/update/expect.hpp"

namespace appkit_update::manifest {

struct Notes {
    std::vector<std::string> en;  // English lines
    std::vector<std::string> uk;  // Ukrainian lines

    // Every line trimmed of Unicode white space, the empty ones dropped.
    Notes cleaned() const;

    friend bool operator==(const Notes&, const Notes&) = default;
};

struct Manifest;
// The accepted manifest, or every broken rule (never an empty list).
using ReadResult = std::variant<Manifest, std::vector<std::string>>;

struct Manifest {
    std::uint32_t schema = 0;
    std::string platform;
    std::string target;
    std::string version;  // as written; it reads as a Version
    std::string file;     // a plain file name: it cannot leave the folder it is stored in
    std::uint64_t size = 0;
    std::string sha256;    // 64 lowercase hexadecimal digits
    std::string released;  // empty when absent
    Notes notes;           // cleaned

    // Reads the text of an answer (a leading byte-order mark is dropped).
    static ReadResult read(std::string_view text, const check::Expect& expect);

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The broken rules of a parsed document, in the order they are checked; empty
// when it is acceptable.
std::vector<std::string> problems(const nlohmann::json& value, const check::Expect& expect);

}  // namespace appkit_update::manifest
