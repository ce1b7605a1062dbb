// The one look every screen shares: the eleven-colour palette with its dark and
// light values, the button kinds, the hover shade, and the dark-mode flag the
// controls read from the current Dear ImGui style. Main thread only.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>

namespace velmora::design {

// An 8-bit sRGB colour with straight (not premultiplied) alpha, as Dear ImGui
// draws it. Converts to ImU32 so it can be handed to ImDrawList directly.
struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    constexpr operator ImU32() const { return IM_COL32(r, g, b, a); }
    friend constexpr bool operator==(Colour, Colour) = default;
};

// An opaque colour from 0xRRGGBB.
constexpr Colour rgb(std::uint32_t hex) {
    return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
            static_cast<std::uint8_t>(hex), 255};
}

// A colour whose channels are already multiplied by its alpha, as the overlays
// over the picture give theirs.
using Premultiplied = std::array<std::uint8_t, 4>;

// Every channel multiplied by `opacity`, rounded half up and clamped to 0..255.
Premultiplied faded(Premultiplied colour, float opacity);

// The straight-alpha colour that ImGui's blending turns into the same pixels.
Colour straight(Premultiplied colour);

// Besides the palette: the label of accent buttons and plates, the toggle's knob.
inline constexpr Colour kWhite = rgb(0xffffff);

struct Palette {
    Colour bg;           // window background
    Colour panel;        // fill of buttons, selects, plates, popups and cards
    Colour border;       // 1-point outlines of controls and popups
    Colour separator;    // separator lines
    Colour text;         // normal text
    Colour muted;        // secondary text, section captions
    Colour accent;       // accent fills, outlines and focus rings (same in both modes)
    Colour accent_text;  // accent-coloured text (the chosen option of a select)
    Colour accent_bg;    // light accent background (hovered row of a popup list)
    Colour disabled;     // off and disabled colour (toggle track when off)
    Colour danger;       // destructive text
};

enum class ButtonKind : std::uint8_t { Normal = 0, Danger = 1, Accent = 2 };

// The desktop's light-or-dark preference, which the controls follow.
enum class Appearance : std::uint8_t { Dark, Light };

// The dark or the light values.
constexpr Palette palette(Appearance appearance) {
    if (appearance == Appearance::Dark) {
        return {rgb(0x121316), rgb(0x1c1d21), rgb(0x2e3036), rgb(0x26282d), rgb(0xecebe7), rgb(0x9a9da4),
                rgb(0xd97757), rgb(0xee9e80), rgb(0x3a2620), rgb(0x44464d), rgb(0xf5a3a3)};
    }
    return {rgb(0xf3f2ee), rgb(0xffffff), rgb(0xe4e2dc), rgb(0xefede8), rgb(0x1b1d22), rgb(0x5f636b),
            rgb(0xd97757), rgb(0xa84e2c), rgb(0xfbede7), rgb(0xd3d0c8), rgb(0x8a2b2b)};
}

// Whether the current ImGui context's visuals are dark: its window background is
// darker than mid-grey. The shell sets the style with `use_appearance` from the
// system appearance; the controls read this on every call.
bool dark_mode();

// The appearance of the current visuals: Dark when dark_mode().
Appearance current_appearance();

// Gives the current ImGui context the toolkit's dark or light style, unless it
// has it already (the style's other settings stay).
void use_appearance(Appearance appearance);

// The palette of the current visuals: palette(current_appearance()).
Palette current_palette();

// A hovered fill: 6 % toward white in dark mode, 4 % toward black in light mode,
// each channel rounded half away from zero; alpha stays.
Colour hover_shade(Colour fill, Appearance appearance);

}  // namespace velmora::design
