/*
 * Walks the whole path, keeping the latest component that is neither empty nor ".", then passes
 * its native bytes through repair_utf8 for display.
 */
#include "core/text/file_name.hpp"

#include "core/text/text.hpp"

namespace velmora_core::text {

std::optional<std::string> file_name(const std::filesystem::path& path) {
    std::filesystem::path last;
    for (const std::filesystem::path& part : path.relative_path()) {
        if (!part.empty() && part != ".")
            last = part;
    }
    if (last.empty() || last == "..")
        return std::nullopt;
    return repair_utf8(last.native());
}

}  // namespace velmora_core::text
