// What this build asks its update site for.
#pragma once

#include <string_view>

#include "kit/update/expect.hpp"

namespace velmora::update {

// The platform name in the manifest's address, in the release list's query and
// in the manifest itself.
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kTarget = "prod";

inline appkit_update::check::Expect expected_manifest() {
    return {std::string(kPlatform), std::string(kTarget)};
}

}  // namespace velmora::update
