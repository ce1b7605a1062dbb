// The bar's glyphs, each centred on its control's centre `c` and painted in one
// colour: the icon colour, or the hover colour while the pointer is on the control.
#pragma once

#include <imgui.h>

namespace velmora::hud {

// The speaker with one to three sound waves for the volume shown, or a cross at 0.
void paint_speaker(ImDrawList& painter, ImU32 colour, ImVec2 c, float volume);
// A play triangle, or two pause bars while the video plays.
void paint_play_pause(ImDrawList& painter, ImU32 colour, ImVec2 c, bool playing);
// A bar and a triangle pointing at it: back to the start.
void paint_to_start(ImDrawList& painter, ImU32 colour, ImVec2 c);
// A triangle pointing at a bar: skip the insert.
void paint_skip_insert(ImDrawList& painter, ImU32 colour, ImVec2 c);

}  // namespace velmora::hud
