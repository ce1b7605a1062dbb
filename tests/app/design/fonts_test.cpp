// Font choice, glyph coverage of the embedded faces, and text cut to a width.
#include "headless.hpp"

#include "app/design/fonts.hpp"

#include <string>

namespace velmora::design {
namespace {

using testing::Headless;

TEST(UiFont, names_the_onest_face_nearest_to_the_weight_with_ties_going_lighter) {
    const struct {
        float size;
        std::uint16_t weight;
        std::string_view family;
    } cases[] = {
        {13, 400, kOnest400}, {13, 450, kOnest400}, {13, 451, kOnest500}, {14, 500, kOnest500},
        {13, 550, kOnest500}, {13, 551, kOnest600}, {12, 600, kOnest600},
    };
    for (const auto& c : cases) {
        const FontId id = ui_font(c.size, c.weight);
        EXPECT_EQ(id.family, c.family) << c.weight;
        EXPECT_EQ(id.size, c.size);
    }
}

// Every character of the program's texts must come from a face's own glyph or
// the merged fallback; a missing range shows as "?" boxes in Ukrainian texts.
TEST_F(Headless, every_face_has_every_character_the_texts_use) {
    const std::string required =
        "ABCXYZabcxyz0123456789:.,;!?()[]/+-_%'\"@#&*"
        "АБВГҐДЕЄЖЗИІЇЙКЛМНОПРСТУФХЦЧШЩЬЮЯабвгґдеєжзиіїйклмнопрстуфхцчшщьюя"
        "ЁЫЭЪёыэъ…←→↑↓•«»—–·×№’“”−⌘\xEF\xBF\xBD";
    const std::string_view families[] = {kOnest400, kOnest500, kOnest600, kMono400, kProportional};
    for (const std::string_view family : families) {
        for (const float size : {12.0f, 13.0f, 14.0f}) {
            ImFont* face = font({size, std::string(family)});
            ASSERT_NE(face->ConfigData, nullptr);
            ASSERT_EQ(std::string_view(face->ConfigData->Name), family);
            ASSERT_EQ(face->FontSize, size);
            for (const char* at = required.data(); *at != 0;) {
                unsigned int c = 0;
                at += ImTextCharFromUtf8(&c, at, nullptr);
                EXPECT_NE(face->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << family << " " << size << " U+" << std::hex << c;
            }
        }
    }
    // A size between the baked ones takes the nearest; an unknown family the default.
    EXPECT_EQ(font({17, std::string(kMono400)}), font({14, std::string(kMono400)}));
    EXPECT_EQ(font({13, "no-such-family"}), ImGui::GetIO().Fonts->Fonts[0]);
    EXPECT_EQ(font({13, std::string(kProportional)}), ImGui::GetIO().Fonts->Fonts[0]);
}

// The faces are really the embedded ones, not the fallback everywhere: the weights
// widen, the mono face is monospaced also in Cyrillic, and Onest is not DejaVu.
TEST_F(Headless, families_draw_their_own_faces) {
    const auto width = [](std::string_view text, std::string_view family) {
        return layout(text, {14, std::string(family)}, 0).extent.x;
    };
    const std::string_view sample = "Вбудований фрагмент";
    EXPECT_LT(width(sample, kOnest400), width(sample, kOnest500));
    EXPECT_LT(width(sample, kOnest500), width(sample, kOnest600));
    EXPECT_NE(width(sample, kOnest400), width(sample, kProportional));
    const float digit = width("0", kMono400);
    for (const std::string_view c : {"W", ":", "i", "Ж", "ї"}) {
        EXPECT_FLOAT_EQ(width(c, kMono400), digit) << c;
    }
}

// On a screen of two pixels a point, each face is rasterised twice as large and
// drawn back at its size in points: text is sharp there and measures as it
// does at one pixel a point, and a size still finds the face baked for it.
TEST_F(Headless, on_a_denser_screen_faces_are_rasterised_larger_and_text_keeps_its_size_in_points) {
    static ImFontAtlas* const dense = [] {
        auto* built = new ImFontAtlas;
        install_fonts(*built, 2);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        built->GetTexDataAsAlpha8(&pixels, &width, &height);
        return built;
    }();
    ImGuiContext* const sparse_gui = ImGui::GetCurrentContext();
    ImGuiContext* const dense_gui = ImGui::CreateContext(dense);
    ImGui::SetCurrentContext(dense_gui);
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::SetCurrentContext(sparse_gui);

    const std::string sample = "Налаштування 12:30 — «Вставка»";
    // The default font's size and a sample's extent as the toolkit's own widgets lay it out.
    const auto widget_text = [&] {
        ImGui::NewFrame();
        const ImVec2 extent(ImGui::CalcTextSize(sample.c_str()).x, ImGui::GetFontSize());
        ImGui::EndFrame();
        return extent;
    };
    const ImVec2 sparse_widget = widget_text();
    ImGui::SetCurrentContext(dense_gui);
    const ImVec2 dense_widget = widget_text();
    ImGui::SetCurrentContext(sparse_gui);
    EXPECT_FLOAT_EQ(dense_widget.y, 13);
    EXPECT_NEAR(dense_widget.x, sparse_widget.x, 1);

    const std::string_view families[] = {kOnest400, kOnest500, kOnest600, kMono400, kProportional};
    for (const std::string_view family : families) {
        for (const float size : {12.0f, 13.0f, 14.0f}) {
            SCOPED_TRACE(std::string(family) + " " + std::to_string(size));
            const FontId id{size, std::string(family)};
            const ImVec2 sparse_extent = layout(sample, id, 0).extent;
            ImGui::SetCurrentContext(dense_gui);
            const ImFont* face = font(id);
            const ImVec2 dense_extent = layout(sample, id, 0).extent;
            ImGui::SetCurrentContext(sparse_gui);
            EXPECT_EQ(std::string_view(face->ConfigData->Name), family);
            EXPECT_FLOAT_EQ(face->FontSize, 2 * size);
            EXPECT_NEAR(dense_extent.x, sparse_extent.x, 1);
            EXPECT_FLOAT_EQ(dense_extent.y, sparse_extent.y);
        }
    }
    ImGui::DestroyContext(dense_gui);
    ImGui::SetCurrentContext(sparse_gui);
}

// The prefix of `text` kept before "…", or nullopt when the galley is not cut.
std::optional<std::string> kept_prefix(const std::string& shown) {
    constexpr std::string_view kEllipsis = "…";
    if (!shown.ends_with(kEllipsis)) {
        return std::nullopt;
    }
    return shown.substr(0, shown.size() - kEllipsis.size());
}

TEST_F(Headless, ellipsized_cuts_at_the_last_character_that_fits_before_the_ellipsis) {
    const std::string cyrillic = "Дуже довга назва відеофайлу для вставки.mp4";
    const std::string latin = "an-extremely-long-file-name-for-the-insert.mov";
    const struct {
        std::string text;
        float max_width;
        bool cut;
    } cases[] = {
        {cyrillic, 120, true}, {cyrillic, 60, true},    {cyrillic, 10, true},
        {cyrillic, 5, true},   {cyrillic, 0, true},     {cyrillic, 1000, false},
        {latin, 150, true},    {"Вставка", 200, false}, {"", 0, false},
    };
    const FontId id = ui_font(14, 400);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " @ " + std::to_string(c.max_width));
        const Galley galley = ellipsized(c.text, id, 0, c.max_width);
        const float room = std::max(c.max_width, 10.0f);
        const std::optional<std::string> prefix = kept_prefix(galley.text);
        if (!c.cut) {
            EXPECT_EQ(galley.text, c.text);
            EXPECT_LE(galley.extent.x, room);
            continue;
        }
        ASSERT_TRUE(prefix.has_value()) << galley.text;
        ASSERT_TRUE(c.text.starts_with(*prefix));
        // The cut falls between whole characters, never inside a UTF-8 sequence.
        ASSERT_LT(prefix->size(), c.text.size());
        EXPECT_NE(static_cast<unsigned char>(c.text[prefix->size()]) & 0xC0, 0x80);
        if (!prefix->empty()) {
            EXPECT_LE(galley.extent.x, room);
        }
        // One more character would not have fitted.
        unsigned int next = 0;
        const int next_length = ImTextCharFromUtf8(&next, c.text.data() + prefix->size(), nullptr);
        const std::string longer = c.text.substr(0, prefix->size() + next_length) + "…";
        EXPECT_GT(layout(longer, id, 0).extent.x, room);
    }
    // Widths under 10 points behave as 10.
    EXPECT_EQ(ellipsized(cyrillic, id, 0, 0).text, ellipsized(cyrillic, id, 0, 10).text);
    EXPECT_EQ(ellipsized(cyrillic, id, 0, 5).text, ellipsized(cyrillic, id, 0, 10).text);
}

}  // namespace
}  // namespace velmora::design
