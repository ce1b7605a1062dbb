#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/design/fonts.hpp"

#include "app/design/embedded_fonts.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace velmora::design {
namespace {

// Every character the program's texts need: Latin with Latin-1 and Extended-A
// (file names), Cyrillic (the Ukrainian texts), and the punctuation, arrows and
// signs the screens show (– — ‘ ’ “ ” • … ‹ › № ← ↑ → ↓ − ⌘), plus U+FFFD for
// bytes that are not UTF-8 in file names.
constexpr ImWchar kRanges[] = {
    0x0020, 0x00ff,  // Basic Latin, Latin-1 (« » · ×)
    0x0100, 0x017f,  // Latin Extended-A
    0x0400, 0x04ff,  // Cyrillic
    0x2010, 0x2027,  // dashes, quotation marks, bullet, ellipsis
    0x2030, 0x203a,  // per mille, primes, single guillemets
    0x2116, 0x2116,  // numero sign
    0x2190, 0x2193,  // arrows
    0x2212, 0x2212,  // minus sign
    0x2318, 0x2318,  // command key sign
    0xfffd, 0xfffd,  // replacement character
    0,
};

// Sizes the screens draw at; other sizes scale the nearest of these.
constexpr float kBakedSizes[] = {12, 13, 14};

struct Face {
    std::string_view family;
    const unsigned char* data;
    std::size_t size;
};

// A character's advance as ImFont::CalcTextSizeA counts it, at the font's baked size.
float advance(const ImFont& face, unsigned int c) {
    if (c == '\r') {
        return 0;
    }
    return c < static_cast<unsigned int>(face.IndexAdvanceX.Size) ? face.IndexAdvanceX[static_cast<int>(c)]
                                                                  : face.FallbackAdvanceX;
}

// ImGui copies font bytes it is not to own into the atlas, once per face and
// size; the program's image holds them for its whole life, so the atlas reads
// them from there instead (the copies, mostly of the merged DejaVu Sans, came
// to about 13 MB).
void read_in_place(ImFontAtlas& atlas, const unsigned char* data) {
    ImFontConfig& added = atlas.ConfigData.back();
    if (added.FontDataOwnedByAtlas && added.FontData != data) {
        IM_FREE(added.FontData);
        added.FontData = const_cast<unsigned char*>(data);
        added.FontDataOwnedByAtlas = false;
    }
}

// `size` in points, rasterised at `pixels_per_point` times as many pixels and
// drawn back at the point size, so that text is sharp on any screen.
void add_font(ImFontAtlas& atlas, const Face& face, float size, float pixels_per_point, bool with_fallback) {
    size *= pixels_per_point;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes live in the program's image
    std::snprintf(config.Name, sizeof config.Name, "%.*s", static_cast<int>(face.family.size()),
                  face.family.data());
    // ImGui takes non-const data but only reads it when the atlas does not own it.
    ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(face.data),
                                               static_cast<int>(face.size), size, &config, kRanges);
    added->Scale = 1 / pixels_per_point;
    read_in_place(atlas, face.data);
    if (!with_fallback) {
        return;
    }
    // Merged glyphs never replace the face's own: ImGui keeps the first source's glyph.
    ImFontConfig fallback;
    fallback.FontDataOwnedByAtlas = false;
    fallback.MergeMode = true;
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(embedded::dejavu_sans),
                               static_cast<int>(embedded::dejavu_sans_size), size, &fallback, kRanges);
    read_in_place(atlas, embedded::dejavu_sans);
}

// The size a font was baked for, in points.
float points_of(const ImFont& font) {
    return font.ConfigData->SizePixels * font.Scale;
}

}  // namespace

FontId ui_font(float size, std::uint16_t weight) {
    std::string_view family = kOnest600;
    if (weight <= 450) {
        family = kOnest400;
    } else if (weight <= 550) {
        family = kOnest500;
    }
    return {size, std::string(family)};
}

void install_fonts(ImFontAtlas& atlas, float pixels_per_point) {
    // The atlas is as tall as its glyphs need (a GL 3.3 texture need not be a
    // power of two); every byte of it is kept twice, by ImGui and by the driver.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    const Face proportional{kProportional, embedded::dejavu_sans, embedded::dejavu_sans_size};
    // The 13-point default face goes first: ImGui's default font is the atlas's first.
    add_font(atlas, proportional, 13, pixels_per_point, false);
    for (const float size : kBakedSizes) {
        if (size != 13) {
            add_font(atlas, proportional, size, pixels_per_point, false);
        }
    }
    const Face faces[] = {
        {kOnest400, embedded::onest_400, embedded::onest_400_size},
        {kOnest500, embedded::onest_500, embedded::onest_500_size},
        {kOnest600, embedded::onest_600, embedded::onest_600_size},
        {kMono400, embedded::plex_mono_400, embedded::plex_mono_400_size},
    };
    for (const Face& face : faces) {
        for (const float size : kBakedSizes) {
            add_font(atlas, face, size, pixels_per_point, true);
        }
    }
}

ImFont* font(const FontId& id) {
    ImFont* best = nullptr;
    for (ImFont* candidate : ImGui::GetIO().Fonts->Fonts) {
        const ImFontConfig* config = candidate->ConfigData;
        if (config == nullptr || id.family != config->Name) {
            continue;
        }
        if (best == nullptr ||
            std::abs(points_of(*candidate) - id.size) < std::abs(points_of(*best) - id.size)) {
            best = candidate;
        }
    }
    return best != nullptr ? best : ImGui::GetDefaultFont();
}

void Galley::paint(ImDrawList& list, ImVec2 top_left) const {
    if (font != nullptr && !text.empty()) {
        list.AddText(font, size, top_left, colour, text.data(), text.data() + text.size());
    }
}

ImVec2 Galley::paint_at(ImDrawList& list, ImVec2 at, Anchor anchor) const {
    const ImVec2 top_left(at.x - extent.x * anchor.x, at.y - extent.y * anchor.y);
    paint(list, top_left);
    return top_left;
}

Galley layout(std::string_view text, const FontId& id, ImU32 colour) {
    Galley galley{std::string(text), font(id), id.size, colour, {0, 0}};
    galley.extent =
        galley.font->CalcTextSizeA(id.size, FLT_MAX, 0, galley.text.data(), galley.text.data() + text.size());
    return galley;
}

Galley ellipsized(std::string_view text, const FontId& id, ImU32 colour, float max_width) {
    const float width = std::max(max_width, 10.0f);
    Galley galley = layout(text, id, colour);
    if (galley.extent.x <= width) {
        return galley;
    }
    ImFont& face = *galley.font;
    const float scale = id.size / face.FontSize;
    constexpr std::string_view kEllipsis = "…";
    const float room = width - advance(face, 0x2026) * scale;
    // Walk whole characters; the cut lands after the last one that still leaves room.
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* cut = begin;
    float used = 0;
    for (const char* at = begin; at < end;) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, at, end);
        used += advance(face, c) * scale;
        if (used > room) {
            break;
        }
        at += std::max(length, 1);
        cut = at;
    }
    std::string shortened(begin, cut);
    shortened += kEllipsis;
    return layout(shortened, id, colour);
}

}  // namespace velmora::design
