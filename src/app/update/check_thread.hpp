// The body of the update check's thread: at most two requests to the update
// site (the manifest, then the release list when the manifest offers a newer
// version), one Checked event to the updater.
#pragma once

#include <cstdint>
#include <string>

#include "app/update/event.hpp"
#include "kit/update/http.hpp"

namespace velmora::update {

struct CheckJob {
    EventSender sender;
    std::string base;     // the update site's base address
    std::string version;  // the running program's version text
    std::uint64_t generation = 0;
    appkit_update::http::TextLimits limits;
};

// Blocks for the requests; sends Checked with the job's generation at the end.
void check_site(const CheckJob& job);

}  // namespace velmora::update
