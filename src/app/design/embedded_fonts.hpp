// The font files compiled into the program; the build generates their byte
// arrays from build/fonts/ and the system's DejaVu Sans (see CMakeLists.txt).
#pragma once

#include <cstddef>

namespace velmora::design::embedded {

extern const unsigned char onest_400[];
extern const std::size_t onest_400_size;
extern const unsigned char onest_500[];
extern const std::size_t onest_500_size;
extern const unsigned char onest_600[];
extern const std::size_t onest_600_size;
extern const unsigned char plex_mono_400[];
extern const std::size_t plex_mono_400_size;
extern const unsigned char dejavu_sans[];
extern const std::size_t dejavu_sans_size;

}  // namespace velmora::design::embedded
