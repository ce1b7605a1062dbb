/*
 * Builds the bar's icons from plain filled shapes and lines, at fixed offsets from the centre
 * passed in, and keeps no state between calls. The painters don't call one another; the caller
 * picks the colour and the state to show. The define must precede the ImGui headers, as the arc
 * points use ImVec2 arithmetic.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/hud/glyphs.hpp"

#include <imgui_internal.h>

#include <cmath>
#include <initializer_list>

namespace velmora::hud {

void paint_speaker(ImDrawList& painter, ImU32 colour, ImVec2 c, float volume) {
    constexpr float u = 0.95f;
    constexpr float stroke = 1.52f;
    painter.AddRectFilled(ImVec2(c.x - 9 * u, c.y - 3 * u), ImVec2(c.x - 4.5f * u, c.y + 3 * u), colour);
    painter.AddQuadFilled(ImVec2(c.x - 5 * u, c.y - 3 * u), ImVec2(c.x, c.y - 7 * u),
                          ImVec2(c.x, c.y + 7 * u), ImVec2(c.x - 5 * u, c.y + 3 * u), colour);
    if (volume <= 0) {
        painter.AddLine(ImVec2(c.x + 3 * u, c.y - 3 * u), ImVec2(c.x + 9 * u, c.y + 3 * u), colour, stroke);
        painter.AddLine(ImVec2(c.x + 3 * u, c.y + 3 * u), ImVec2(c.x + 9 * u, c.y - 3 * u), colour, stroke);
        return;
    }
    // The limits belong to the upper step: 0.33 gives one wave, 0.34 two and 0.67 three.
    const int waves = volume < 0.34f ? 1 : volume < 0.67f ? 2 : 3;
    for (int k = 0; k < waves; ++k) {
        // The radii come to 4.75, 8.17 and 11.59.
        const float radius = (5 + 3.6f * k) * u;
        ImVec2 arc[11];
        for (int i = 0; i < 11; ++i) {
            // Eleven points run from -0.65 to 0.65 radians, so the arc opens around the rightward
            // direction; the sine is negated because y grows downwards.
            const float angle = -0.65f + 1.3f * static_cast<float>(i) / 10;
            arc[i] = c + ImVec2(std::cos(angle), -std::sin(angle)) * radius;
        }
        painter.AddPolyline(arc, 11, colour, ImDrawFlags_None, stroke);
        // Dots as wide as the stroke round off the open ends of the arc.
        painter.AddCircleFilled(arc[0], stroke / 2, colour);
        painter.AddCircleFilled(arc[10], stroke / 2, colour);
    }
}

void paint_play_pause(ImDrawList& painter, ImU32 colour, ImVec2 c, bool playing) {
    if (!playing) {
        painter.AddTriangleFilled(ImVec2(c.x - 11, c.y - 14), ImVec2(c.x + 14, c.y),
                                  ImVec2(c.x - 11, c.y + 14), colour);
        return;
    }
    for (const float x : {c.x - 5.5f, c.x + 5.5f})
        painter.AddRectFilled(ImVec2(x - 3, c.y - 11), ImVec2(x + 3, c.y + 11), colour, 1);
}

void paint_to_start(ImDrawList& painter, ImU32 colour, ImVec2 c) {
    painter.AddRectFilled(ImVec2(c.x - 7.25f, c.y - 6.5f), ImVec2(c.x - 4.75f, c.y + 6.5f), colour, 1);
    painter.AddTriangleFilled(ImVec2(c.x - 3.5f, c.y), ImVec2(c.x + 6.5f, c.y - 6.5f),
                              ImVec2(c.x + 6.5f, c.y + 6.5f), colour);
}

// The mirror image of paint_to_start about c.x; change the offsets of both together.
void paint_skip_insert(ImDrawList& painter, ImU32 colour, ImVec2 c) {
    painter.AddTriangleFilled(ImVec2(c.x + 3.5f, c.y), ImVec2(c.x - 6.5f, c.y - 6.5f),
                              ImVec2(c.x - 6.5f, c.y + 6.5f), colour);
    painter.AddRectFilled(ImVec2(c.x + 4.75f, c.y - 6.5f), ImVec2(c.x + 7.25f, c.y + 6.5f), colour, 1);
}

}  // namespace velmora::hud
