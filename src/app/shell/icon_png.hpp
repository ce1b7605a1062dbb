// The application icon as a PNG file compiled into the program (the build
// generates the array from resources/icon.png; resources/make-icon.sh draws it).
#pragma once

#include <cstddef>

namespace velmora::startup::embedded {

extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;

}  // namespace velmora::startup::embedded
