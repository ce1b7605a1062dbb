// The home screen driven frame by frame in a headless ImGui context: what it
// shows at each size and list length, what each control gives, which action
// wins in one frame, the labels of paths and the gradient behind it all.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/home/home.hpp"

#include <string>
#include <vector>

#include "app/design/headless.hpp"

namespace velmora::home {
namespace {

namespace fs = std::filesystem;
using design::testing::drew_colour;
using design::testing::Mouse;

const ImU32 kHoveredLine = design::straight({22, 22, 22, 22});
const ImU32 kKeyCap = IM_COL32(0, 0, 0, 70);
const Brand kBrand{"Velmora", "0.1.16", "https://example.org/uk/"};

std::vector<fs::path> files(int n) {
    std::vector<fs::path> paths;
    for (int i = 0; i < n; ++i)
        paths.push_back("/videos/film-" + std::to_string(i) + ".mp4");
    return paths;
}

class HomeTest : public design::testing::Headless {
protected:
    std::optional<HomeAction> step(Mouse mouse = {}) {
        std::optional<HomeAction> action;
        frame([&] { action = show(ImRect(ImVec2(0, 0), ImGui::GetIO().DisplaySize), recent, kBrand); },
              mouse);
        return action;
    }
    // A press and a release at `at`, after a frame of hovering; the action of the release.
    std::optional<HomeAction> click_at(ImVec2 at) {
        step({at});
        step({at, true});
        return step({at});
    }
    // The centre of recent slot `k` in the display.
    static ImVec2 slot(int k) {
        const ImVec2 c = ImGui::GetIO().DisplaySize * 0.5f;
        return {c.x, c.y + 38 + 34 * static_cast<float>(k)};
    }
    static const ImGuiWindow* popup() {
        return GImGui->OpenPopupStack.Size == 0 ? nullptr : GImGui->OpenPopupStack[0].Window;
    }

    std::vector<fs::path> recent;
};

// Guards the size thresholds of the card and the list, the three lines and
// "Попередні" with up to five older files, and the plates that always show.
TEST_F(HomeTest, shows_the_card_and_the_recent_list_by_size_and_length) {
    const struct {
        float w, h;
        int files;
        bool card;
        int lines;
        int older;  // -1: no "Попередні"
    } cases[] = {
        {939, 540, 3, false, 3, -1}, {940, 380, 0, true, 0, -1}, {940, 379, 0, false, 0, -1},
        {960, 419, 4, true, 0, -1},  {960, 420, 4, true, 3, 1},  {500, 440, 6, false, 3, 3},
        {960, 540, 0, true, 0, -1},  {960, 540, 3, true, 3, -1}, {960, 540, 10, true, 3, 5},
        {420, 420, 2, false, 2, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + ", " + std::to_string(c.files) +
                     " files");
        ImGui::GetIO().DisplaySize = ImVec2(c.w, c.h);
        recent = files(c.files);
        step();
        EXPECT_EQ(drew_colour(kKeyCap, ImVec2(0, 0), ImVec2(c.w, c.h)), c.card);
        const ImVec2 centre(c.w / 2, c.h / 2);
        // The open plate and the settings plate are there at every size.
        EXPECT_TRUE(drew_colour(design::palette(design::Appearance::Dark).accent, centre - ImVec2(99, 61),
                                centre + ImVec2(99, -19)));
        EXPECT_TRUE(drew_colour(design::palette(design::Appearance::Dark).panel, ImVec2(c.w - 187, 17),
                                ImVec2(c.w - 17, 51)));
        for (int k = 0; k < 4; ++k) {
            step({slot(k)});
            const bool line = k < c.lines || (k == 3 && c.older > 0);
            EXPECT_EQ(drew_colour(kHoveredLine, slot(k) - ImVec2(141, 17), slot(k) + ImVec2(141, 17)), line)
                << k;
        }
        if (c.older > 0) {
            click_at(slot(3));
            step({slot(3)});
            ASSERT_NE(popup(), nullptr);
            EXPECT_EQ(popup()->Pos.x, std::min(c.w / 2 + 140, c.w - 292));  // kept inside the window
            // Its top at the line's top, moved up where it would leave a short window:
            // at 960 x 540 five files run from y 378 to the bottom, not 394 to 556.
            const float height = 12.0f + 30.0f * static_cast<float>(c.older);
            EXPECT_EQ(popup()->Pos.y, std::min(slot(3).y - 16, c.h - height));
            EXPECT_LE(popup()->Pos.y + popup()->Size.y, c.h);
            EXPECT_EQ(popup()->Size.x, 292);
            EXPECT_EQ(popup()->Size.y, height);
            click_at(slot(3));  // each click opens or closes it
            EXPECT_EQ(popup(), nullptr);
        }
        step({ImVec2(-100, -100), true});  // no popup stays open for the next case
        step();
    }
}

// Guards what each control gives, including a file from the older-files popup.
TEST_F(HomeTest, each_control_gives_its_action) {
    ImGui::GetIO().DisplaySize = ImVec2(960, 540);
    recent = files(5);
    step();
    EXPECT_EQ(click_at(ImVec2(480, 230)), HomeAction(home::Run{menu::MenuCommand::Open}));
    EXPECT_EQ(click_at(ImVec2(960 - 100, 34)), HomeAction(home::Run{menu::MenuCommand::Settings}));
    EXPECT_EQ(click_at(slot(1)), HomeAction(Open{recent[1]}));
    EXPECT_EQ(click_at(ImVec2(700, 300)), std::nullopt);
    click_at(slot(3));
    step({slot(3)});
    ASSERT_NE(popup(), nullptr);
    const ImVec2 second_older = popup()->Pos + ImVec2(140, 6 + 30 + 15);
    EXPECT_EQ(click_at(second_older), HomeAction(Open{recent[4]}));
    step();
    EXPECT_EQ(popup(), nullptr);
    // The product name sits left of the version, at the bottom right.
    const float version_width = design::layout("0.1.16", design::FontId{12, "mono-400"}, 0).extent.x;
    const ImVec2 name(960 - 16 - version_width - 8 - 10, 540 - 13 - 7);
    EXPECT_EQ(click_at(name), HomeAction(OpenSite{}));
}

TEST(HomeActions, the_brand_wins_then_settings_then_a_recent_file_then_open) {
    const fs::path file = "/videos/a.mp4";
    const struct {
        bool open, recent, settings, brand;
        std::optional<HomeAction> action;
    } cases[] = {
        {false, false, false, false, std::nullopt},
        {true, false, false, false, home::Run{menu::MenuCommand::Open}},
        {true, true, false, false, Open{file}},
        {false, true, true, false, home::Run{menu::MenuCommand::Settings}},
        {true, true, true, true, OpenSite{}},
        {true, false, false, true, OpenSite{}},
    };
    for (const auto& c : cases) {
        Clicked clicked;
        clicked.open_plate = c.open;
        if (c.recent)
            clicked.recent = file;
        clicked.settings_plate = c.settings;
        clicked.brand = c.brand;
        EXPECT_EQ(action_for(clicked), c.action);
    }
}

TEST(FileLabel, is_the_file_name_or_the_whole_path) {
    const struct {
        fs::path path;
        std::string label;
    } cases[] = {
        {"/videos/a film.mp4", "a film.mp4"},
        {"/videos/a.mp4/", "a.mp4"},
        {"/videos/./a.mp4", "a.mp4"},
        {"clips/b.mov", "b.mov"},
        {"/videos/x/..", "/videos/x/.."},
        {"/", "/"},
        {"/videos/\xff\xfe.mp4", "\xef\xbf\xbd\xef\xbf\xbd.mp4"},
        {"/videos/фільм.mp4", "фільм.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_label(c.path), c.label) << c.path;
}

// Guards a long name overflowing its line: it is cut with "…" inside the line.
TEST_F(HomeTest, a_long_file_name_is_cut_inside_its_line) {
    ImGui::GetIO().DisplaySize = ImVec2(960, 540);
    recent = {"/videos/" + std::string(200, 'x') + ".mp4"};
    step();
    const ImU32 text = design::palette(design::Appearance::Dark).text;
    float right = 0;
    for (const ImDrawVert& v :
         design::testing::vertices_in(slot(0) - ImVec2(500, 16), slot(0) + ImVec2(500, 16)))
        if (v.col == text)
            right = std::max(right, v.pos.x);
    EXPECT_GT(right, 480 + 100);
    EXPECT_LE(right, 480 - 140 + 12 + 256 + 1);
    const std::string shown =
        design::ellipsized(file_label(recent[0]), design::ui_font(14, 500), 0, 256).text;
    EXPECT_TRUE(shown.ends_with("…")) << shown;
}

TEST_F(HomeTest, the_gradient_has_12_point_cells_darkest_at_the_corners) {
    int before = 0, after = 0, indices = 0;
    ImU32 corner = 0, far_corner = 0, near_focus = 0;
    frame([&] {
        ImDrawList& list = *ImGui::GetWindowDrawList();
        before = list.VtxBuffer.Size;
        const int index_before = list.IdxBuffer.Size;
        paint_gradient(list, ImRect(0, 0, 960, 540));
        after = list.VtxBuffer.Size;
        indices = list.IdxBuffer.Size - index_before;
        corner = list.VtxBuffer[before].col;
        far_corner = list.VtxBuffer[after - 1].col;
        // The focus (364.8, 226.8) is nearest vertex (30, 19) at (360, 228).
        near_focus = list.VtxBuffer[before + 19 * 81 + 30].col;
    });
    EXPECT_EQ(after - before, 81 * 46);
    EXPECT_EQ(indices, 80 * 45 * 6);
    const auto red = [](ImU32 c) { return static_cast<int>(c & 0xff); };
    EXPECT_LT(red(corner), red(near_focus));
    EXPECT_LT(red(far_corner), red(near_focus));
    EXPECT_EQ(far_corner, IM_COL32(18, 19, 22, 255));  // the gradient ends in the background colour
}

}  // namespace
}  // namespace velmora::home
