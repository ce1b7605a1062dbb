#include "app/design/palette.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::design {

bool dark_mode() {
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    return 0.2126f * bg.x + 0.7152f * bg.y + 0.0722f * bg.z < 0.5f;
}

Palette current_palette() {
    return palette(dark_mode());
}

Colour hover_shade(Colour fill, bool dark) {
    const auto shade = [dark](std::uint8_t c) {
        const double v = dark ? c + (255.0 - c) * 0.06 : c * 0.96;
        return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
    };
    return {shade(fill.r), shade(fill.g), shade(fill.b), fill.a};
}

}  // namespace velmora::design
