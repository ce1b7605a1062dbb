// What the installer makes of a verified image: an update staged to install at
// quit, or the image handed to the user with the reason it cannot install itself.
#pragma once

#include <filesystem>
#include <variant>

#include "kit/update/problem.hpp"

namespace appkit_install {

struct Staged {
    std::filesystem::path image;   // the downloaded image
    std::filesystem::path app;     // the unpacked and verified new application, in the work folder
    std::filesystem::path bundle;  // the running application bundle it replaces

    // Paths compare component by component.
    friend bool operator==(const Staged&, const Staged&) = default;
};

struct Manual {
    std::filesystem::path image;              // the downloaded image
    appkit_update::problem::Problem problem;  // why it cannot install itself

    friend bool operator==(const Manual&, const Manual&) = default;
};

using Prepared = std::variant<Staged, Manual>;

}  // namespace appkit_install
