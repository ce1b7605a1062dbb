/*
 * Holds no appearance flag of its own: the mode is read back each time from the window background
 * of the current ImGui style. Loading a style in use_appearance therefore changes what dark_mode,
 * current_appearance and current_palette answer next. The other functions are plain arithmetic on
 * 8-bit channels.
 */
#include "app/design/palette.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::design {

bool dark_mode() {
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    return 0.2126f * bg.x + 0.7152f * bg.y + 0.0722f * bg.z < 0.5f;
}

void use_appearance(Appearance appearance) {
    if (appearance == current_appearance())
        return;
    if (appearance == Appearance::Dark)
        ImGui::StyleColorsDark();
    else
        ImGui::StyleColorsLight();
}

Appearance current_appearance() {
    return dark_mode() ? Appearance::Dark : Appearance::Light;
}

Palette current_palette() {
    return palette(current_appearance());
}

Premultiplied faded(Premultiplied colour, float opacity) {
    for (auto& channel : colour)
        channel = static_cast<std::uint8_t>(std::clamp(std::floor(channel * opacity + 0.5f), 0.0f, 255.0f));
    return colour;
}

Colour straight(Premultiplied colour) {
    const std::uint8_t alpha = colour[3];
    if (alpha == 0)
        return {0, 0, 0, 0};
    const auto channel = [alpha](std::uint8_t c) {
        // The min caps a channel that is larger than its alpha, such as 30 at alpha 20, which
        // would give 383.
        return static_cast<std::uint8_t>(std::min(255.0f, std::floor(c * 255.0f / alpha + 0.5f)));
    };
    return {channel(colour[0]), channel(colour[1]), channel(colour[2]), alpha};
}

Colour hover_shade(Colour fill, Appearance appearance) {
    const auto shade = [appearance](std::uint8_t c) {
        // For a channel of 28, dark mode gives 28 + 227 * 0.06 = 41.62, so 42.
        const double v = appearance == Appearance::Dark ? c + (255.0 - c) * 0.06 : c * 0.96;
        return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
    };
    return {shade(fill.r), shade(fill.g), shade(fill.b), fill.a};
}

}  // namespace velmora::design
