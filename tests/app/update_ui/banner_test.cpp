// The update banner in a headless ImGui context: where it sits, its progress
// bar and line, the widths of its buttons and the button a click reaches.
#include "app/update_ui/banner.hpp"

#include "app/design/headless.hpp"

namespace velmora::update_ui {
namespace {

using design::ButtonKind;
using design::testing::drew_colour;
using design::testing::Headless;
using design::testing::vertices_in;

TEST(Banner, megabytes_have_one_decimal_with_a_comma_and_halves_go_to_even) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0,0"},
        {12'900'000, "12,3"},
        {52'428'800, "50,0"},
        {262'144, "0,2"},  // 0.25: half to even
        {786'432, "0,8"},  // 0.75
        {1'048'576 * 3 / 2, "1,5"},
        {104'857, "0,1"},
        {UINT64_MAX, "17592186044416,0"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(megabytes(bytes), text) << bytes;
    EXPECT_EQ(progress_line(12'900'000, 52'428'800), "12,3 з 50,0 МБ");
}

TEST(Banner, button_width_counts_characters_not_bytes) {
    EXPECT_EQ(button_width("Завантажити"), 8 * 11 + 36);
    EXPECT_EQ(button_width("Гаразд"), 96) << "at least 96";
    EXPECT_EQ(button_width("Відкрити завантажене"), 8 * 20 + 36);
}

Parts downloading(std::uint64_t received, std::uint64_t total) {
    return Parts{"Завантаження оновлення",
                 "Velmora 0.2.0 завантажується.",
                 {},
                 {{"Скасувати", ButtonKind::Normal, BannerAction::Cancel}},
                 std::pair{received, total}};
}

class BannerFrames : public Headless {
protected:
    // Two frames: a new area is measured, unseen, in its first.
    Shown draw(const Parts& parts) {
        Shown shown;
        for (int i = 0; i < 2; ++i)
            frame([&] { shown = show(parts, design::palette(design::Appearance::Dark)); });
        return shown;
    }
};

TEST_F(BannerFrames, sits_16_in_from_the_right_and_40_down_and_is_372_wide) {
    auto shown = draw(downloading(0, 1));
    EXPECT_FLOAT_EQ(shown.max.x, 800 - 16);
    EXPECT_FLOAT_EQ(shown.min.y, 40);
    EXPECT_FLOAT_EQ(shown.max.x - shown.min.x, 340 + 2 * 16);
    EXPECT_TRUE(drew_colour(design::palette(design::Appearance::Dark).panel, shown.min, shown.max));
}

TEST_F(BannerFrames, progress_bar_fills_its_share_of_the_width) {
    const ImU32 accent = design::palette(design::Appearance::Dark).accent;
    auto fill_width = [&](std::uint64_t received, std::uint64_t total) {
        auto shown = draw(downloading(received, total));
        float right = 0;
        bool any = false;
        for (const ImDrawVert& v : vertices_in(shown.min, shown.max)) {
            if (v.col == accent) {
                right = std::max(right, v.pos.x);
                any = true;
            }
        }
        return any ? right - (shown.min.x + 16) : 0.0f;
    };
    EXPECT_NEAR(fill_width(12'900'000, 52'428'800), 340.0f * 12'900'000 / 52'428'800, 1.0f)
        << "just under a quarter";
    EXPECT_EQ(fill_width(0, 52'428'800), 0.0f) << "only the track";
    EXPECT_NEAR(fill_width(90, 60), 340.0f, 1.0f) << "never past the end";
    EXPECT_EQ(fill_width(0, 0), 0.0f);
}

TEST_F(BannerFrames, buttons_read_left_to_right_and_a_click_reports_its_action) {
    const Parts parts{
        "Доступна нова версія",
        "Velmora 0.2.0 можна завантажити. У вас версія 0.1.16.",
        make_notes({{"0.2.0", {"Швидший старт", "Менше пам'яті"}}, {"0.1.17", {"Виправлення"}}}),
        {{"Пізніше", ButtonKind::Normal, BannerAction::Later},
         {"Завантажити", ButtonKind::Accent, BannerAction::Download}},
        std::nullopt};
    auto shown = draw(parts);
    // The last button touches the right edge of the content; the first sits 8 to its left.
    const float right = shown.max.x - 16, bottom = shown.max.y - 16;
    const ImVec2 download{right - button_width("Завантажити") / 2, bottom - 18};
    const ImVec2 later{right - button_width("Завантажити") - 8 - button_width("Пізніше") / 2, bottom - 18};
    const float download_left = right - button_width("Завантажити");
    EXPECT_TRUE(drew_colour(design::palette(design::Appearance::Dark).accent,
                            {download_left - 1, bottom - 37}, {right + 1, bottom + 1}));
    EXPECT_FALSE(drew_colour(design::palette(design::Appearance::Dark).accent, {shown.min.x, bottom - 37},
                             {download_left - 9, bottom + 1}))
        << "the first button is a plain one";

    for (auto [at, action] :
         {std::pair{download, BannerAction::Download}, std::pair{later, BannerAction::Later}}) {
        std::optional<BannerAction> pressed;
        auto body = [&] {
            if (auto clicked = show(parts, design::palette(design::Appearance::Dark)).action)
                pressed = clicked;
        };
        click(body, at);
        EXPECT_EQ(pressed, action);
    }
    std::optional<BannerAction> none;
    click([&] { none = show(parts, design::palette(design::Appearance::Dark)).action; },
          {shown.min.x + 20, shown.min.y + 10});
    EXPECT_EQ(none, std::nullopt) << "the title is no button";
}

// The x range where `colour` shows on screen: its vertices, cut by the clip
// rectangle of the command that draws them.
std::pair<float, float> visible_span(ImU32 colour) {
    float left = FLT_MAX, right = -FLT_MAX;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList& list = *data->CmdLists[l];
        for (const ImDrawCmd& command : list.CmdBuffer) {
            for (unsigned i = command.IdxOffset; i < command.IdxOffset + command.ElemCount; ++i) {
                const ImDrawVert& v = list.VtxBuffer[static_cast<int>(command.VtxOffset + list.IdxBuffer[i])];
                if (v.col != colour)
                    continue;
                left = std::min(left, std::max(v.pos.x, command.ClipRect.x));
                right = std::max(right, std::min(v.pos.x, command.ClipRect.z));
            }
        }
    }
    return {left, right};
}

TEST_F(BannerFrames, the_card_is_drawn_whole_with_its_rounded_border) {
    ImGui::GetIO().DisplaySize = {960, 540};
    draw(downloading(0, 1));
    const auto palette = design::palette(design::Appearance::Dark);
    // From pixel 572 to pixel 943, both edges included: the whole card.
    for (ImU32 colour : {palette.panel, palette.border}) {
        const auto [left, right] = visible_span(colour);
        EXPECT_NEAR(left, 572, 0.5) << colour;
        EXPECT_NEAR(right, 944, 0.5) << colour;
    }
}

Parts offer(std::size_t lines) {
    NoteList notes{{"0.2.0", {}}};
    for (std::size_t i = 0; i < lines; ++i)
        notes.front().second.push_back("Рядок " + std::to_string(i) + " зі списку змін");
    return Parts{"Доступна нова версія",
                 "Velmora 0.2.0 можна завантажити. У вас версія 0.1.16.",
                 make_notes(std::move(notes)),
                 {{"Завантажити", ButtonKind::Accent, BannerAction::Download}},
                 std::nullopt};
}

TEST_F(BannerFrames, a_long_list_of_changes_draws_only_the_lines_in_view) {
    auto vertices = [&](const Parts& parts) {
        draw(parts);
        return ImGui::GetDrawData()->TotalVtxCount;
    };
    const int in_view = vertices(offer(40));
    EXPECT_EQ(vertices(offer(90'000)), in_view) << "the same lines are in view";
    EXPECT_GT(in_view, vertices(offer(1))) << "the lines in view are drawn";
}

}  // namespace
}  // namespace velmora::update_ui
