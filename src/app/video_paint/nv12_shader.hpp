// The GLSL program of the GPU video painter, compiled into the executable.
// One source serves both stages, both plane layouts and both targets.
#pragma once

#include <string>

#include "app/media/frame.hpp"
#include "app/video_paint/nv12_paint.hpp"

namespace velmora::nv12_paint {

enum class Stage : std::uint8_t { Vertex, Fragment };

// The complete source of one stage for a plane layout, a target and a way of
// reading the planes. Both ways read the same texels and draw the same pixels.
std::string shader_source(Stage stage, media::frame::Layout layout, Target target, Reads reads);

}  // namespace velmora::nv12_paint
