/*
 * Builds the menu's rows from the player's state, sizes them to the display and paints them in
 * immediate mode. Each frame, popup opens the menu on a right-button release, measures the rows
 * that entries gives for the state, and lets show paint them and report a click. Nothing is kept
 * here between frames: whether the menu is open lives in Dear ImGui's popup stack, under an id
 * hashed from the picture's. The macro has to come before the first include of imgui.h, as place
 * adds two ImVec2 values.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/context_menu/context_menu.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <variant>

#include "app/design/controls.hpp"
#include "app/design/fonts.hpp"

namespace velmora::context_menu {
namespace {

constexpr float menu_width = 260;
constexpr float content_width = 248;
constexpr float separator_height = 9;
// The 14-point label's own line with a point above and below: short enough that
// the tallest menu (12 text rows, 3 separators) fits the smallest window, 280 high.
constexpr float shortest_row = 16;

// A row's place at the layout cursor, the full width of the menu, taken in the layout.
ImRect place(ImGuiWindow& window, float width, float height) {
    // The cursor is read before ItemSize moves it on to the next row.
    const ImRect box(window.DC.CursorPos, window.DC.CursorPos + ImVec2(width, height));
    ImGui::ItemSize(box.GetSize());
    return box;
}

}  // namespace

MenuColours dark_colours() {
    const design::Palette dark = design::palette(design::Appearance::Dark);
    return {dark.separator, dark.text, dark.muted, dark.accent_bg, dark.disabled};
}

// Without a deck this gives three text rows and one separator; with one, 11 or 12 text rows and
// three separators. The texts are literals, so the views in the rows outlive the vector.
std::vector<Entry> entries(const MenuState& state) {
    using enum ContextAction;
    std::vector<Entry> rows;
    if (state.has_deck) {
        rows.push_back(Row{"Пробіл", state.playing ? "Пауза" : "Відтворити", true, TogglePause});
        rows.push_back(Row{"", "На початок", true, ToStart});
        rows.push_back(Row{"←", "Назад на 5 с", true, BackFive});
        rows.push_back(Row{"→", "Вперед на 5 с", true, ForwardFive});
        rows.push_back(Row{"M", state.muted ? "Увімкнути звук" : "Вимкнути звук", true, ToggleMute});
        rows.push_back(Separator{});
        // Both rows carry the same action; only the shortcut and the label differ.
        if (state.fullscreen)
            rows.push_back(Row{"Esc", "Вийти з повного екрана", true, ToggleFullscreen});
        else
            rows.push_back(Row{"F", "На весь екран", true, ToggleFullscreen});
        rows.push_back(Row{"", "Розмір 100%", !state.fullscreen && !state.insert_active, ActualSize});
        if (state.insert_active)
            rows.push_back(Row{"", "Пропустити вставку", true, SkipInsert});
        rows.push_back(Separator{});
    }
    rows.push_back(Row{"Ctrl+O", "Відкрити файл…", true, OpenFile});
    if (state.has_deck)
        rows.push_back(Row{"Ctrl+W", "Закрити відео", !state.insert_active, CloseVideo});
    rows.push_back(Separator{});
    rows.push_back(Row{"Ctrl+,", "Налаштування…", true, OpenSettings});
    rows.push_back(Row{"Ctrl+Q", "Вийти з Velmora", true, QuitApp});
    return rows;
}

float row_height_within(const std::vector<Entry>& rows, float available) {
    const auto texts =
        std::ranges::count_if(rows, [](const Entry& e) { return std::holds_alternative<Row>(e); });
    // With no text rows the division below would be by zero.
    if (texts == 0)
        return kRowHeight;
    const float separators = separator_height * static_cast<float>(std::ssize(rows) - texts);
    // Rounded down so that the rows together never exceed the space: with 12 text rows, 3
    // separators and 267 points left inside the margins, (267 - 27) / 12 gives 20. A negative
    // result is raised to shortest_row.
    const float fitting =
        std::floor((available - 2 * design::kMenuMargin - separators) / static_cast<float>(texts));
    return std::clamp(fitting, shortest_row, kRowHeight);
}

std::optional<ContextAction> show(const MenuState& state, const MenuColours& colours, float row_height) {
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    std::optional<ContextAction> chosen;
    // ItemSize adds the spacing after each item; at zero the heights add up to what
    // row_height_within reckoned with.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const float width = std::max(ImGui::GetContentRegionAvail().x, content_width);
    int index = 0;
    for (const Entry& entry : entries(state)) {
        // The id follows the row's position, separators counted, so a row keeps it when its label
        // changes, as from play to pause.
        const ImGuiID id = window.GetID(index++);
        const Row* row = std::get_if<Row>(&entry);
        if (row == nullptr) {
            const ImRect box = place(window, width, separator_height);
            ImGui::ItemAdd(box, 0);
            // A separator from 100 to 109 has its centre at 104.5, so the line fills 104 to 105,
            // with 4 points on either side.
            const float middle = std::floor(box.GetCenter().y);
            window.DrawList->AddRectFilled(ImVec2(box.Min.x, middle), ImVec2(box.Max.x, middle + 1),
                                           colours.separator);
            continue;
        }
        const ImRect box = place(window, width, row_height);
        bool clicked = false;
        if (row->enabled) {
            const design::Sensed sensed = design::sense(id, box);
            clicked = sensed.clicked;
            // Painted before the label, which then lies on top.
            if (sensed.hovered)
                window.DrawList->AddRectFilled(box.Min, box.Max, colours.accent_bg, 7);
        } else {
            // A disabled row is never passed to sense, so clicked stays false and the menu stays
            // open.
            ImGui::ItemAdd(box, id);
        }
        const float middle = box.GetCenter().y;
        design::layout(row->label, design::ui_font(14, 400), row->enabled ? colours.text : colours.disabled)
            .paint_at(*window.DrawList, ImVec2(box.Min.x + 10, middle), design::kLeftCenter);
        if (!row->shortcut.empty()) {
            design::layout(row->shortcut, design::ui_font(13, 400), colours.muted)
                .paint_at(*window.DrawList, ImVec2(box.Max.x - 10, middle), design::kRightCenter);
        }
        if (clicked) {
            // The loop goes on, so the remaining rows are still painted in this frame and
            // PopStyleVar is reached.
            chosen = row->action;
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::PopStyleVar();
    return chosen;
}

std::optional<ContextAction> popup(ImGuiID picture, bool hovered, bool escape, const MenuState& state) {
    const ImGuiID id = ImHashStr("picture-menu", 0, picture);
    if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        ImGui::OpenPopupEx(id);
    // A popup opened just above already counts as open, so the menu appears in the frame of the
    // release; while closed, no rows are built.
    if (!ImGui::IsPopupOpen(id, ImGuiPopupFlags_None))
        return std::nullopt;
    std::optional<ContextAction> chosen;
    // The toolkit moves a popup to fit the display but shrinks one taller than
    // the display and scrolls it, the scrollbar over the shortcuts: fit it first.
    const float available = ImGui::GetMainViewport()->Size.y - 2 * ImGui::GetStyle().DisplaySafeAreaPadding.y;
    // Measured from the same state that show builds its rows from, so the height suits what is
    // painted.
    const float row_height = row_height_within(entries(state), available);
    if (design::begin_menu_popup(id, design::palette(design::Appearance::Dark), menu_width, 12)) {
        // Escape wins over a click in the same frame: show is not called and no action is
        // returned.
        if (escape)
            ImGui::CloseCurrentPopup();
        else
            chosen = show(state, dark_colours(), row_height);
        ImGui::EndPopup();
    }
    return chosen;
}

// The string and seed must match those in popup, or the menu would never be found open. Without
// flags, Dear ImGui checks only the current popup level, so call this at the same nesting as
// popup.
bool is_open(ImGuiID picture) {
    return ImGui::IsPopupOpen(ImHashStr("picture-menu", 0, picture), ImGuiPopupFlags_None);
}

}  // namespace velmora::context_menu
