// The embedded UI fonts (Onest 400/500/600, IBM Plex Mono Regular, DejaVu Sans
// merged in for the glyphs they lack): registering them in a Dear ImGui font
// atlas, choosing one by size and family, and laying out single-line text.
// Main thread only, inside the ImGui context whose atlas holds the fonts.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::design {

// Family names. "proportional" is the toolkit's default face (DejaVu Sans), the
// font of every ImGui text that names no family.
inline constexpr std::string_view kOnest400 = "onest-400";
inline constexpr std::string_view kOnest500 = "onest-500";
inline constexpr std::string_view kOnest600 = "onest-600";
inline constexpr std::string_view kMono400 = "mono-400";
inline constexpr std::string_view kProportional = "proportional";

// A font: a size in points and a family name.
struct FontId {
    float size = 13;
    std::string family{kProportional};

    friend bool operator==(const FontId&, const FontId&) = default;
};

// Onest at `size` in the weight nearest to `weight` among 400, 500 and 600; a
// tie goes to the lighter one (450 gives 400, 550 gives 500).
FontId ui_font(float size, std::uint16_t weight);

// Registers every family in `atlas` (call before the atlas is built, once; an
// atlas shared by several contexts serves them all). The first font added is
// "proportional" at 13 points, so it becomes the context's default font. The
// font data stays owned by the program, not by the atlas. Glyphs are rasterised
// at `pixels_per_point` pixels a point (the screen's), each font drawn at its
// size in points.
void install_fonts(ImFontAtlas& atlas, float pixels_per_point = 1);

// The font of `id` in the current context's atlas: its family baked at the
// nearest size, drawn scaled to `id.size`. Falls back to the default font when
// the family was never installed.
ImFont* font(const FontId& id);

// Where a point lies on a laid-out text, as fractions of its width and height.
struct Anchor {
    float x = 0;
    float y = 0;
};
inline constexpr Anchor kLeftTop{0, 0};
inline constexpr Anchor kLeftCenter{0, 0.5f};
inline constexpr Anchor kCenterTop{0.5f, 0};
inline constexpr Anchor kCenter{0.5f, 0.5f};
inline constexpr Anchor kRightTop{1, 0};
inline constexpr Anchor kRightCenter{1, 0.5f};

// One row of text laid out in one font and colour.
struct Galley {
    std::string text;
    ImFont* font = nullptr;
    float size = 0;
    ImU32 colour = 0;
    ImVec2 extent{0, 0};  // width and row height, points

    // Paints with its top-left corner at `top_left`.
    void paint(ImDrawList& list, ImVec2 top_left) const;
    // Paints so that its `anchor` point lies on `at`; returns the top-left corner.
    ImVec2 paint_at(ImDrawList& list, ImVec2 at, Anchor anchor) const;
};

// `text` on one row, whole.
Galley layout(std::string_view text, const FontId& font, ImU32 colour);

// `text` on one row of at most max(max_width, 10) points: when it does not fit it
// is cut after the last character that still fits together with "…", which ends it.
Galley ellipsized(std::string_view text, const FontId& font, ImU32 colour, float max_width);

}  // namespace velmora::design
