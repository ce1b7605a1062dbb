// The update banner in a headless ImGui context: where it sits, its progress
// bar and line, the widths of its buttons, the button a click reaches, and how
// it fits every window size with its notes beside their scrollbar.
#include "app/update_ui/banner.hpp"

#include "app/design/headless.hpp"

#include <array>
#include <string_view>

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
    Shown draw(const Parts& parts, float lowest = FLT_MAX) {
        Shown shown;
        for (int i = 0; i < 2; ++i)
            frame([&] { shown = show(parts, design::palette(design::Appearance::Dark), lowest); });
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

// A note line (after its bullet) whose last letter, wrapped at the full content
// width, would stand across the left edge of the notes' scrollbar, by at least
// a third of the letter on each side. Dots in front shift the words until one
// letter lands there.
std::string across_the_scrollbar() {
    const design::FontId id = design::ui_font(13, 400);
    ImFont& face = *design::font(id);
    auto width = [&](const std::string& text) {
        const std::string line = "•  " + text;
        return face.CalcTextSizeA(id.size, FLT_MAX, 0, line.data(), line.data() + line.size()).x;
    };
    const float edge = 340 - ImGui::GetStyle().ScrollbarSize;
    for (std::string words = "Виправлення виправлення виправлення виправлення виправлення виправлення";
         words.size() < 200; words.insert(words.begin(), '.')) {
        std::string line;
        for (std::size_t at = 0; at < words.size();) {
            const std::size_t next = at + ((words[at] & 0x80) ? 2 : 1);  // Cyrillic and ASCII only
            const std::string longer = words.substr(0, next);
            const float left = width(line), right = width(longer);
            if (words[at] & 0x80 && left < edge - (right - left) / 3 && right > edge + (right - left) / 3)
                return longer;
            line = longer;
            at = next;
        }
    }
    ADD_FAILURE() << "no letter crosses the scrollbar's edge";
    return {};
}

// The notes' scroll area of the last frame, if it was drawn.
const ImGuiWindow* notes_area() {
    for (const ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && std::string_view(window->Name).find("update-notes") != std::string_view::npos)
            return window;
    }
    return nullptr;
}

// Guards the banner in every window size down to the smallest: the whole card,
// and so every button, inside the window and answering a click at its centre;
// the notes area shrinking (down to none) to make room; the notes never under
// their scrollbar.
TEST_F(BannerFrames, fits_every_window_with_its_notes_beside_their_scrollbar) {
    const std::string wide = across_the_scrollbar();
    const Parts long_notes{"Доступна нова версія",
                           "Velmora 0.2.0 можна завантажити. У вас версія 0.1.16.",
                           make_notes({{"0.2.0", std::vector<std::string>(60, wide)}}),
                           {{"Пізніше", ButtonKind::Normal, BannerAction::Later},
                            {"Завантажити", ButtonKind::Accent, BannerAction::Download}},
                           std::nullopt};
    Parts short_notes = long_notes;
    short_notes.notes = make_notes({{"0.2.0", {"Швидший старт", "Менше пам'яті"}}});
    const Parts failed{"Нову версію завантажено",
                       "Немає дозволу змінювати теку «/home/користувач/Застосунки/Відео/Velmora», де лежить "
                       "Velmora: відкрийте завантажене й замініть Velmora самі.",
                       {},
                       {{"Пізніше", ButtonKind::Normal, BannerAction::Later},
                        {"Відкрити завантажене", ButtonKind::Accent, BannerAction::OpenDownloaded}},
                       std::nullopt};
    const std::pair<const char*, const Parts*> banners[] = {
        {"long notes", &long_notes}, {"short notes", &short_notes}, {"long message", &failed}};
    // The smallest window is 420 x 280; 420 x 180 is below it, where no note fits.
    const ImVec2 sizes[] = {{1280, 720}, {960, 540}, {800, 600}, {640, 400}, {640, 360},
                            {520, 320},  {420, 300}, {420, 280}, {420, 180}};
    for (const ImVec2 size : sizes) {
        for (const auto& [what, parts] : banners) {
            SCOPED_TRACE(testing::Message() << size.x << "x" << size.y << ", " << what);
            ImGui::GetIO().DisplaySize = size;
            const Shown shown = draw(*parts);
            EXPECT_GE(shown.min.x, 0);
            EXPECT_GE(shown.min.y, 0);
            EXPECT_LE(shown.max.x, size.x);
            EXPECT_LE(shown.max.y, size.y);

            const ImGuiWindow* notes = notes_area();
            if (!parts->notes || size.y < 280) {
                EXPECT_EQ(notes, nullptr);
            } else {
                ASSERT_NE(notes, nullptr) << "even the smallest window has room for some notes";
                EXPECT_GE(notes->Pos.y, shown.min.y);
                EXPECT_LE(notes->Pos.y + notes->Size.y, shown.max.y - 16 - 14 - 36);
                if (size.y >= 540) {
                    EXPECT_EQ(notes->Size.y, parts == &long_notes ? 240 : notes->ContentSize.y)
                        << "a tall window keeps the notes' full height";
                }
                EXPECT_EQ(notes->ScrollbarY, parts == &long_notes);
                const float text_right =
                    notes->Pos.x + notes->Size.x - (notes->ScrollbarY ? ImGui::GetStyle().ScrollbarSize : 0);
                float drawn_right = 0;
                for (const ImDrawVert& v : notes->DrawList->VtxBuffer) {
                    if (v.col == design::palette(design::Appearance::Dark).text)
                        drawn_right = std::max(drawn_right, v.pos.x);
                }
                EXPECT_GT(drawn_right, notes->Pos.x) << "the notes are drawn";
                EXPECT_LE(drawn_right, text_right) << "no letter under the scrollbar";
            }

            // The last button touches the content's right edge, the others stand 8 apart to its left.
            float right = shown.max.x - 16;
            const float bottom = shown.max.y - 16;
            for (auto button = parts->buttons.rbegin(); button != parts->buttons.rend(); ++button) {
                const float left = right - button_width(button->label);
                EXPECT_GE(left, 0);
                EXPECT_LE(bottom, size.y);
                std::optional<BannerAction> pressed;
                click([&] { pressed = show(*parts, design::palette(design::Appearance::Dark)).action; },
                      {(left + right) / 2, bottom - 18});
                EXPECT_EQ(pressed, button->action) << button->label;
                right = left - 8;
            }
        }
    }
}

// Guards the card against the line it is given (the playback bar's row, in the
// program): in every window from the smallest, with long notes, a long message
// or progress, the card ends at or above it and inside the window, its title
// shows at its top and every button answers a click at its centre.
TEST_F(BannerFrames, ends_above_the_lowest_line_it_is_given) {
    Parts failed{"Нову версію завантажено",
                 "Немає дозволу змінювати теку «/home/користувач/Застосунки/Відео/Velmora», де лежить "
                 "Velmora: відкрийте завантажене й замініть Velmora самі.",
                 {},
                 {{"Пізніше", ButtonKind::Normal, BannerAction::Later},
                  {"Відкрити завантажене", ButtonKind::Accent, BannerAction::OpenDownloaded}},
                 std::nullopt};
    Parts notes = offer(60);
    notes.buttons.insert(notes.buttons.begin(), {"Пізніше", ButtonKind::Normal, BannerAction::Later});
    const std::pair<const char*, Parts> banners[] = {
        {"long notes", notes}, {"long message", failed}, {"progress", downloading(1, 2)}};
    // The window's size and the line, 139 above its bottom as the playback bar's row lies.
    const ImVec2 sizes[] = {{420, 280}, {520, 320}, {640, 360}, {1200, 300}, {960, 540}, {1280, 720}};
    const auto palette = design::palette(design::Appearance::Dark);
    for (const ImVec2 size : sizes) {
        const float lowest = size.y - 139;
        for (const auto& [what, parts] : banners) {
            SCOPED_TRACE(testing::Message() << size.x << "x" << size.y << ", " << what);
            ImGui::GetIO().DisplaySize = size;
            const Shown shown = draw(parts, lowest);
            EXPECT_LE(shown.max.y, lowest);
            EXPECT_FLOAT_EQ(shown.min.y, 40);
            EXPECT_GE(shown.min.x, 0);
            EXPECT_LE(shown.max.x, size.x);
            EXPECT_TRUE(drew_colour(palette.text, {shown.min.x + 16, shown.min.y + 16},
                                    {shown.max.x - 16, shown.min.y + 16 + 14}))
                << "the title";

            float right = shown.max.x - 16;
            const float bottom = shown.max.y - 16;
            for (auto button = parts.buttons.rbegin(); button != parts.buttons.rend(); ++button) {
                const float left = right - button_width(button->label);
                std::optional<BannerAction> pressed;
                click([&] { pressed = show(parts, palette, lowest).action; },
                      {(left + right) / 2, bottom - 18});
                EXPECT_EQ(pressed, button->action) << button->label;
                right = left - 8;
            }
        }
    }
}

}  // namespace
}  // namespace velmora::update_ui
