// The picture's menu: the rows each state of the player gives, and the open
// menu driven in a headless ImGui context (opening at the pointer, choosing,
// disabled rows, Escape).
#include "app/context_menu/context_menu.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "app/design/headless.hpp"

namespace velmora::context_menu {
namespace {

using design::testing::drew_colour;
using design::testing::Headless;
using design::testing::Mouse;

// A row as "label|shortcut", with " (off)" when disabled; a separator as "--".
std::vector<std::string> described(const std::vector<Entry>& rows) {
    std::vector<std::string> out;
    for (const Entry& entry : rows) {
        if (const Row* row = std::get_if<Row>(&entry))
            out.push_back(std::string(row->label) + "|" + std::string(row->shortcut) +
                          (row->enabled ? "" : " (off)"));
        else
            out.push_back("--");
    }
    return out;
}

TEST(ContextMenuRows, follow_the_state_of_the_player) {
    const std::vector<std::string> tail = {"Відкрити файл…|Ctrl+O", "--", "Налаштування…|Ctrl+,",
                                           "Вийти з Velmora|Ctrl+Q"};
    const struct {
        const char* what;
        MenuState state;
        std::vector<std::string> rows;
    } cases[] = {
        // An insert waiting for its deck has no deck to show: the same as nothing open.
        {"nothing open", {}, tail},
        {"paused main video, windowed",
         {.has_deck = true},
         {"Відтворити|Пробіл", "На початок|", "Назад на 5 с|←", "Вперед на 5 с|→", "Вимкнути звук|M", "--",
          "На весь екран|F", "Розмір 100%|", "--", "Відкрити файл…|Ctrl+O", "Закрити відео|Ctrl+W", "--",
          "Налаштування…|Ctrl+,", "Вийти з Velmora|Ctrl+Q"}},
        {"insert playing with its deck",
         {.has_deck = true, .playing = true, .insert_active = true},
         {"Пауза|Пробіл", "На початок|", "Назад на 5 с|←", "Вперед на 5 с|→", "Вимкнути звук|M", "--",
          "На весь екран|F", "Розмір 100%| (off)", "Пропустити вставку|", "--", "Відкрити файл…|Ctrl+O",
          "Закрити відео|Ctrl+W (off)", "--", "Налаштування…|Ctrl+,", "Вийти з Velmora|Ctrl+Q"}},
        {"full screen and muted",
         {.has_deck = true, .muted = true, .fullscreen = true},
         {"Відтворити|Пробіл", "На початок|", "Назад на 5 с|←", "Вперед на 5 с|→", "Увімкнути звук|M", "--",
          "Вийти з повного екрана|Esc", "Розмір 100%| (off)", "--", "Відкрити файл…|Ctrl+O",
          "Закрити відео|Ctrl+W", "--", "Налаштування…|Ctrl+,", "Вийти з Velmora|Ctrl+Q"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(described(entries(c.state)), c.rows) << c.what;
}

class OpenMenu : public Headless {
protected:
    // A frame with the menu of a picture that covers the display; `right` holds
    // the secondary button down.
    void step(Mouse mouse, bool right = false, bool escape = false) {
        ImGui::GetIO().MouseDown[1] = right;
        frame(
            [&] {
                const ImGuiID picture = ImGui::GetID("picture");
                chosen = popup(picture, !is_open(picture) && ImGui::IsWindowHovered(), escape, state);
                open = is_open(picture);
            },
            mouse);
    }
    void right_click(ImVec2 at) {
        step({at}, true);
        step({at});
    }
    // The centre of row `i` (rows 30 high, separators 9) of the menu opened at `at`.
    ImVec2 row(ImVec2 at, int i) const {
        float y = at.y + 6;
        const auto rows = entries(state);
        for (int k = 0; k < i; ++k)
            y += std::holds_alternative<Separator>(rows[k]) ? 9 : 30;
        return {at.x + 1 + 130, y + 15};
    }

    MenuState state{.has_deck = true};
    std::optional<ContextAction> chosen;
    bool open = false;
};

// Guards the opening place, choosing an enabled row (once, closing the menu),
// disabled rows that neither react nor close, and Escape.
TEST_F(OpenMenu, opens_at_the_pointer_and_gives_the_row_chosen) {
    const ImVec2 at(100, 80);
    step({at});
    EXPECT_FALSE(open);
    right_click(at);
    ASSERT_TRUE(open);
    step({row(at, 4)});
    step({row(at, 4)});
    const ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
    // ImGui sets a popup one point right of the pointer, clear of the spot it was opened at.
    EXPECT_EQ(menu->Pos.x, at.x + 1);
    EXPECT_EQ(menu->Pos.y, at.y);
    EXPECT_EQ(menu->Size.x, 260);
    EXPECT_EQ(menu->Size.y, 6 + 11 * 30 + 3 * 9 + 6);
    const design::Palette dark = design::palette(design::Appearance::Dark);
    // The hovered enabled row is filled; the disabled ones are painted as such.
    EXPECT_TRUE(drew_colour(dark.accent_bg, row(at, 4) - ImVec2(125, 15), row(at, 4) + ImVec2(125, 15)));
    state.fullscreen = true;
    step({row(at, 7)});
    EXPECT_TRUE(drew_colour(dark.disabled, row(at, 7) - ImVec2(125, 15), row(at, 7) + ImVec2(125, 15)));
    EXPECT_FALSE(drew_colour(dark.accent_bg, row(at, 7) - ImVec2(125, 15), row(at, 7) + ImVec2(125, 15)));

    step({row(at, 7), true});
    step({row(at, 7)});
    EXPECT_FALSE(chosen.has_value());
    EXPECT_TRUE(open);

    step({row(at, 4), true});
    EXPECT_FALSE(chosen.has_value());
    step({row(at, 4)});
    EXPECT_EQ(chosen, ContextAction::ToggleMute);
    step({row(at, 4)});
    EXPECT_FALSE(open);
    EXPECT_FALSE(chosen.has_value());

    right_click(at);
    ASSERT_TRUE(open);
    step({at}, false, true);
    step({at});
    EXPECT_FALSE(open);
}

// Guards opening whole in any window: moved up to fit where the window is tall
// enough, and with shorter rows (no scrollbar over the shortcuts, no row cut
// off) where it is shorter than the 369-point menu, down to the 280-point
// smallest window; the last row still quits.
TEST_F(OpenMenu, opens_whole_in_short_windows_without_a_scrollbar) {
    const struct {
        float w, h;
        ImVec2 at;
        float row_height;
    } cases[] = {
        {960, 540, {100, 80}, 30},   // where the pointer is
        {960, 540, {100, 500}, 30},  // moved up from the pointer
        {960, 375, {300, 200}, 30},  // just fits
        {640, 360, {300, 200}, 28}, {420, 280, {200, 260}, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at y " << c.at.y);
        ImGui::GetIO().DisplaySize = ImVec2(c.w, c.h);
        right_click(c.at);
        ASSERT_TRUE(open);
        step({c.at});
        const ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
        EXPECT_EQ(menu->Size.y, 6 + 11 * c.row_height + 3 * 9 + 6);
        EXPECT_GE(menu->Pos.y, 0);
        EXPECT_LE(menu->Pos.y + menu->Size.y, c.h);
        if (c.at.y + menu->Size.y <= c.h - 3) {
            EXPECT_EQ(menu->Pos.y, c.at.y);
        }
        EXPECT_FALSE(menu->ScrollbarY);
        EXPECT_EQ(menu->ScrollMax.y, 0);
        // "Вийти з Velmora", the last row, in the middle of its place.
        const ImVec2 quit(menu->Pos.x + 130, menu->Pos.y + menu->Size.y - 6 - c.row_height / 2);
        step({quit});
        step({quit, true});
        step({quit});
        EXPECT_EQ(chosen, ContextAction::QuitApp);
        step({ImVec2(-100, -100)});
        EXPECT_FALSE(open);
    }
}

// Guards every menu the player can show (4, 14 and, during an insert, 15 rows)
// in every window height from the smallest up to where the tallest menu fits at
// full height, opened near the top and near the bottom: no scrollbar, the whole
// menu inside the window, and its last row where a click reaches it.
TEST_F(OpenMenu, every_menu_fits_every_window_height_without_a_scrollbar) {
    const MenuState states[] = {{}, {.has_deck = true}, {.has_deck = true, .insert_active = true}};
    for (const MenuState& s : states) {
        state = s;
        const auto rows = entries(state);
        const auto texts =
            std::ranges::count_if(rows, [](const Entry& e) { return std::holds_alternative<Row>(e); });
        const float separators = 9.0f * static_cast<float>(std::ssize(rows) - texts);
        for (float h = 280; h <= 420; ++h) {
            for (const ImVec2 at : {ImVec2(30, 20), ImVec2(200, h - 10)}) {
                SCOPED_TRACE(testing::Message() << rows.size() << " rows, 420x" << h << " at y " << at.y);
                ImGui::GetIO().DisplaySize = ImVec2(420, h);
                right_click(at);
                ASSERT_TRUE(open);
                step({at});
                const ImGuiWindow& menu = *GImGui->OpenPopupStack[0].Window;
                EXPECT_FALSE(menu.ScrollbarY);
                EXPECT_EQ(menu.ScrollMax.y, 0);
                EXPECT_GE(menu.Pos.y, 0);
                EXPECT_LE(menu.Pos.y + menu.Size.y, h);
                // The rows take what is left of the menu inside its margins, each at
                // least as tall as its 14-point label.
                const float row_height = (menu.Size.y - 12 - separators) / static_cast<float>(texts);
                EXPECT_GE(row_height, 14);
                const ImVec2 quit(menu.Pos.x + 130, menu.Pos.y + menu.Size.y - 6 - row_height / 2);
                step({quit});
                step({quit, true});
                step({quit});
                EXPECT_EQ(chosen, ContextAction::QuitApp);
                step({ImVec2(-100, -100)});
                ASSERT_FALSE(open);
            }
        }
    }
}

}  // namespace
}  // namespace velmora::context_menu
