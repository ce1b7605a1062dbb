/*
 * Draws the whole screen anew each frame, back to front, and reduces the frame's clicks to at most
 * one action. show paints the gradient first, then the parts over it; the clickable ones report
 * into a Clicked, which action_for turns into the result. Positions are computed from the
 * rectangle passed in, except for the popup's rows, which follow ImGui's cursor. The define must
 * come before the ImGui headers, since paint_recent adds two ImVec2 with +.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/home/home.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "app/design/fonts.hpp"
#include "core/text/file_name.hpp"
#include "core/text/text.hpp"

namespace velmora::home {
namespace {

namespace fs = std::filesystem;
using design::Colour;
using design::Palette;

constexpr Colour hint = design::rgb(0xb4b7bd);  // hints, labels, the card's title, the version
constexpr std::size_t lines_shown = 3;          // recent files with a line of their own
constexpr std::size_t older_shown = 5;          // files in the older-files popup
constexpr float older_row_height = 30;          // a row of the older-files popup, points

struct Shortcut {
    std::string_view key;
    std::string_view label;
};
constexpr std::array<Shortcut, 10> shortcuts{{
    {"Пробіл", "Пауза / відтворення"},
    {"← →", "Перемотати на 5 с"},
    {"Shift ← →", "Перемотати на 30 с"},
    {"↑ ↓", "Гучність"},
    {"M", "Без звуку"},
    {"F", "На весь екран"},
    {"Esc", "Вийти з повного екрана"},
    {"Ctrl+O", "Відкрити файл"},
    {"Ctrl+W", "Закрити відео"},
    {"Ctrl+,", "Налаштування"},
}};

// One step of the gradient: from `from` at t = 0 by `slope` per unit of t.
std::uint8_t channel(int from, int slope, float t) {
    return static_cast<std::uint8_t>(std::clamp(std::round(from + slope * t), 0.0f, 255.0f));
}

// Scales the offset from focus by radii and uses the distance d, capped at 1, to pick one of two
// linear ramps. They join at d = 0.46, where the first ends at 72 - 29 = 43, 75 - 30 = 45 and 82 -
// 32 = 50, the values the second starts from; changing one ramp alone would show an edge there.
// From d = 1 outward the colour stays 18, 19, 22.
ImU32 gradient_at(ImVec2 p, ImVec2 focus, ImVec2 radii) {
    const float dx = (p.x - focus.x) / radii.x, dy = (p.y - focus.y) / radii.y;
    const float d = std::min(std::sqrt(dx * dx + dy * dy), 1.0f);
    if (d <= 0.46f) {
        const float t = d / 0.46f;
        return IM_COL32(channel(72, -29, t), channel(75, -30, t), channel(82, -32, t), 255);
    }
    const float t = (d - 0.46f) / 0.54f;
    return IM_COL32(channel(43, -25, t), channel(45, -26, t), channel(50, -28, t), 255);
}

// Laid out around the vertical centre: the title starts at cy - 153, and the tenth key cap,
// centred at cy - 113 + 28 * 9 = cy + 139, ends at cy + 150. The height of 380 that show asks for
// leaves room for both.
void paint_shortcut_card(ImDrawList& list, const ImRect& r, const Palette& dark) {
    const float x0 = r.Min.x + 24;
    const float cy = r.GetCenter().y;
    design::layout("Гарячі клавіші", design::ui_font(13, 600), hint).paint(list, ImVec2(x0, cy - 153));
    const design::FontId mono{12, std::string(design::kMono400)};
    for (std::size_t k = 0; k < shortcuts.size(); ++k) {
        const float yc = cy - 113 + 28 * static_cast<float>(k);
        const design::Galley key = design::layout(shortcuts[k].key, mono, dark.text);
        const ImVec2 cap_min(x0, yc - 11), cap_max(x0 + key.extent.x + 16, yc + 11);
        list.AddRectFilled(cap_min, cap_max, IM_COL32(0, 0, 0, 70), 6);
        list.AddRect(cap_min, cap_max, dark.border, 6, 0, 1);
        key.paint(list, ImVec2(x0 + 8, yc - key.extent.y / 2));
        design::layout(shortcuts[k].label, design::ui_font(13, 400), hint)
            .paint_at(list, ImVec2(x0 + 108, yc), design::kLeftCenter);
    }
}

// The recent lines and the older-files popup; the path chosen this frame.
std::optional<fs::path> recent_list(const ImRect& r, std::span<const fs::path> recent, const Palette& dark) {
    std::optional<fs::path> chosen;
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    const ImVec2 c = r.GetCenter();
    // Rows are 32 points high at a step of 34, leaving 2 points between them; slot(3), the line
    // that opens the popup, spans c.y + 124 to c.y + 156.
    const auto slot = [&](std::size_t k) {
        const float top = c.y + 22 + 34 * static_cast<float>(k);
        return ImRect(c.x - 140, top, c.x + 140, top + 32);
    };
    const std::size_t lines = std::min(recent.size(), lines_shown);
    ImGui::PushID("recent");
    for (std::size_t i = 0; i < lines; ++i) {
        const design::Response line =
            list_line(slot(i), window.GetID(static_cast<int>(i)), file_label(recent[i]), dark.text);
        if (line.hovered)
            ImGui::SetTooltip("%s", velmora_core::text::repair_utf8(recent[i].native()).c_str());
        if (line.clicked)
            chosen = recent[i];
    }
    ImGui::PopID();
    if (recent.size() <= lines_shown)
        return chosen;

    // The return above leaves more than three entries here, so the unsigned subtraction cannot
    // wrap. Five recent files give indices 3 and 4; twelve give 3 to 7, and the rest are not
    // listed.
    const auto older = recent.subspan(lines_shown, std::min(recent.size() - lines_shown, older_shown));
    const ImRect more = slot(lines_shown);
    const ImGuiID popup = window.GetID("recent-older");
    // A click on the line while its popup is open never reaches the line: the
    // press outside the popup closes it first, so clicks alternate.
    if (list_line(more, window.GetID("recent-more"), "Попередні", hint).clicked &&
        !ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None))
        ImGui::OpenPopupEx(popup);
    const float cy = more.GetCenter().y;
    const ImVec2 chevron[] = {
        {more.Max.x - 18, cy - 4.5f}, {more.Max.x - 13.5f, cy}, {more.Max.x - 18, cy + 4.5f}};
    window.DrawList->AddPolyline(chevron, 3, hint, ImDrawFlags_None, 1.6f);
    // Right of the line, its top at the line's top; moved left as far as needed to
    // stay inside a narrow window, and up as far as needed to stay inside a short one.
    const float height = 2 * design::kMenuMargin + older_row_height * static_cast<float>(older.size());
    // The max is outermost, so the left and top edges win when the popup does not fit. In an area
    // from 0 to 420 the line ends at 350, but the popup starts at min(350, 128) = 128.
    ImGui::SetNextWindowPos(ImVec2(std::max(std::min(more.Max.x, r.Max.x - 292), r.Min.x),
                                   std::max(std::min(more.Min.y, r.Max.y - height), r.Min.y)));
    if (design::begin_menu_popup(popup, dark, 292, 10)) {
        paint_recent(older, dark, chosen);
        ImGui::EndPopup();
    }
    return chosen;
}

// The product's name and version at the bottom right; whether the name was clicked.
bool brand_block(const ImRect& r, const Brand& brand, const Palette& dark) {
    // Built from right to left: the version is fixed to the corner and the name goes 8 points to
    // its left. The name is laid out twice, since its colour depends on the hover test and that
    // test needs its size.
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    ImDrawList& list = *window.DrawList;
    const design::Galley version =
        design::layout(brand.version, design::FontId{12, std::string(design::kMono400)}, hint);
    const ImVec2 version_min(r.Max.x - 16 - version.extent.x, r.Max.y - 13 - version.extent.y);
    const float middle = version_min.y + version.extent.y / 2;
    const design::FontId name_font = design::ui_font(13, 600);
    const ImVec2 name_size = design::layout(brand.name, name_font, hint).extent;
    const ImRect name(ImVec2(version_min.x - 8 - name_size.x, middle - name_size.y / 2),
                      ImVec2(version_min.x - 8, middle + name_size.y / 2));
    ImRect area = name;
    area.Expand(4);
    const design::Sensed sensed = design::sense(window.GetID("brand"), area);
    const bool hovered = sensed.hovered;
    version.paint(list, version_min);
    design::layout(brand.name, name_font, hovered ? dark.text : hint).paint(list, name.Min);
    if (hovered) {
        ImGui::SetTooltip("%s", brand.page.c_str());
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        list.AddLine(ImVec2(name.Min.x, name.Max.y + 1), ImVec2(name.Max.x, name.Max.y + 1), dark.text, 1);
    }
    return sensed.clicked;
}

}  // namespace

// The checks run from weakest to strongest and each overwrites the one before, so their order is
// the priority: with recent and settings_plate both set, the result is Run with Settings. No click
// gives an empty optional.
std::optional<HomeAction> action_for(const Clicked& clicked) {
    std::optional<HomeAction> action;
    if (clicked.open_plate)
        action = Run{menu::MenuCommand::Open};
    if (clicked.recent)
        action = Open{*clicked.recent};
    if (clicked.settings_plate)
        action = Run{menu::MenuCommand::Settings};
    if (clicked.brand)
        action = OpenSite{};
    return action;
}

std::string file_label(const fs::path& path) {
    if (std::optional<std::string> name = velmora_core::text::file_name(path))
        return *std::move(name);
    return velmora_core::text::repair_utf8(path.native());  // a root, or a path ending in "..", shows whole
}

design::Response list_line(const ImRect& rect, ImGuiID id, std::string_view text, Colour colour) {
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    design::Response response{id, rect.Min, rect.Max};
    ImRect area = rect;
    area.ClipWithFull(window.ClipRect);
    const design::Sensed sensed = design::sense(id, area);
    if (!sensed.shown)
        return response;
    response.clicked = sensed.clicked;
    response.hovered = sensed.hovered;
    // Premultiplied 22 at alpha 22 comes back from straight as 255, so this is white at alpha 22.
    // It is drawn before the text, which must lie on top.
    if (response.hovered)
        window.DrawList->AddRectFilled(rect.Min, rect.Max, design::straight({22, 22, 22, 22}), 8);
    design::ellipsized(text, design::ui_font(14, 500), colour, rect.GetWidth() - 24)
        .paint_at(*window.DrawList, ImVec2(rect.Min.x + 12, rect.GetCenter().y), design::kLeftCenter);
    return response;
}

void paint_recent(std::span<const fs::path> older, const Palette& palette, std::optional<fs::path>& chosen) {
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    // Without spacing the rows touch and take exactly 30 points each, the height recent_list
    // reckons with when it places the popup.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const float width = std::max(ImGui::GetContentRegionAvail().x, 280.0f);
    for (std::size_t i = 0; i < older.size(); ++i) {
        const ImRect row(window.DC.CursorPos, window.DC.CursorPos + ImVec2(width, older_row_height));
        // Advances the cursor before the visibility test, so that a skipped row still takes its
        // space and later rows keep their places.
        ImGui::ItemSize(row.GetSize());
        const design::Sensed sensed = design::sense(window.GetID(static_cast<int>(i)), row);
        if (!sensed.shown)
            continue;
        if (sensed.hovered) {
            window.DrawList->AddRectFilled(row.Min, row.Max, palette.accent_bg, 6);
            ImGui::SetTooltip("%s", velmora_core::text::repair_utf8(older[i].native()).c_str());
        }
        design::ellipsized(file_label(older[i]), design::ui_font(14, 400), palette.text, row.GetWidth() - 20)
            .paint_at(*window.DrawList, ImVec2(row.Min.x + 10, row.GetCenter().y), design::kLeftCenter);
        if (sensed.clicked) {
            chosen = older[i];
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::PopStyleVar();
}

void paint_gradient(ImDrawList& list, const ImRect& r) {
    const float w = r.GetWidth(), h = r.GetHeight();
    // Rounding up keeps cells to at most 12 points: a width of 940 gives 79 columns. The minimum
    // of one avoids dividing by zero for an empty rectangle.
    const int nx = std::max(static_cast<int>(std::ceil(w / 12)), 1);
    const int ny = std::max(static_cast<int>(std::ceil(h / 12)), 1);
    const ImVec2 focus(r.Min.x + 0.38f * w, r.Min.y + 0.42f * h);
    // The distance to the farther side times the square root of 2 puts the farthest corner at d =
    // sqrt(1/2 + 1/2) = 1, the end of the gradient. The floor of 1 keeps gradient_at from dividing
    // by zero.
    const ImVec2 radii(std::max({focus.x - r.Min.x, r.Max.x - focus.x, 1.0f}) * std::sqrt(2.0f),
                       std::max({focus.y - r.Min.y, r.Max.y - focus.y, 1.0f}) * std::sqrt(2.0f));
    const ImVec2 uv = list._Data->TexUvWhitePixel;
    // Bands of rows, so that no band needs more vertices than 16-bit indices reach.
    const int rows_per_band = std::max(60000 / (nx + 1) - 1, 1);
    // With 79 columns a band holds 60000 / 80 - 1 = 749 rows, which makes 750 * 80 = 60000
    // vertices.
    for (int band = 0; band < ny; band += rows_per_band) {
        const int rows = std::min(rows_per_band, ny - band);
        list.PrimReserve(rows * nx * 6, (rows + 1) * (nx + 1));
        // Read after PrimReserve, which may restart the vertex numbering at 0, and before
        // PrimWriteVtx, which advances it.
        const auto base = static_cast<unsigned>(list._VtxCurrentIdx);
        // A band's last row of vertices is written again as the first of the next. As j counts
        // over the whole mesh, both copies get the same position and colour, so no seam shows.
        for (int j = band; j <= band + rows; ++j) {
            for (int i = 0; i <= nx; ++i) {
                const ImVec2 p(r.Min.x + static_cast<float>(i) * w / static_cast<float>(nx),
                               r.Min.y + static_cast<float>(j) * h / static_cast<float>(ny));
                list.PrimWriteVtx(p, uv, gradient_at(p, focus, radii));
            }
        }
        for (int j = 0; j < rows; ++j) {
            for (int i = 0; i < nx; ++i) {
                // The cell's top-left vertex; adding row gives the one below it. With two columns
                // row is 3, and from base 0 the first cell gives the triangles 0, 1, 3 and 1, 4,
                // 3.
                const auto a = static_cast<ImDrawIdx>(base + static_cast<unsigned>(j * (nx + 1) + i));
                const auto row = static_cast<ImDrawIdx>(nx + 1);
                for (const ImDrawIdx index :
                     {a, static_cast<ImDrawIdx>(a + 1), static_cast<ImDrawIdx>(a + row),
                      static_cast<ImDrawIdx>(a + 1), static_cast<ImDrawIdx>(a + row + 1),
                      static_cast<ImDrawIdx>(a + row)})
                    list.PrimWriteIdx(index);
            }
        }
    }
}

std::optional<HomeAction> show(const ImRect& r, std::span<const fs::path> recent, const Brand& brand) {
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const Palette dark = design::palette(design::Appearance::Dark);
    const float w = r.GetWidth(), h = r.GetHeight();
    const ImVec2 c = r.GetCenter();
    paint_gradient(list, r);
    if (w >= 940 && h >= 380)
        paint_shortcut_card(list, r, dark);

    Clicked clicked;
    clicked.open_plate =
        design::plate_button(dark, ImVec2(c.x - 100, c.y - 62), ImVec2(c.x + 100, c.y - 18), "Відкрити файл",
                             design::Plate::Primary, design::PlateIcon::None)
            .clicked;
    design::layout("або Ctrl+O", design::ui_font(13, 400), hint)
        .paint_at(list, ImVec2(c.x, c.y - 10), design::kCenterTop);
    // The lowest line of the list ends at c.y + 156, and at the least height allowed here the
    // bottom edge is at c.y + 210.
    if (w >= 420 && h >= 420 && !recent.empty())
        clicked.recent = recent_list(r, recent, dark);

    clicked.settings_plate =
        design::plate_button(dark, ImVec2(r.Max.x - 188, r.Min.y + 16), ImVec2(r.Max.x - 16, r.Min.y + 52),
                             "Налаштування", design::Plate::Plain, design::PlateIcon::Gear)
            .clicked;
    design::layout("або Ctrl+,", design::ui_font(13, 400), hint)
        .paint_at(list, ImVec2(r.Max.x - 16, r.Min.y + 60), design::kRightTop);
    clicked.brand = brand_block(r, brand, dark);
    return action_for(clicked);
}

}  // namespace velmora::home
