// What an update manifest must have been built for.
#pragma once

#include <string>

namespace appkit_update::check {

struct Expect {
    std::string platform;
    std::string target;
};

}  // namespace appkit_update::check
