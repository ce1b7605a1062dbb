// The settings window's content in a headless GUI frame: adding and deleting
// inserts, choosing a source through the file dialog, the thumbnail box, and
// the layout rules for the source select, the thumbnail crop and the source text.
#include "app/settings_ui/settings_window.hpp"

#include <imgui_internal.h>

#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "app/design/fonts.hpp"
#include "app/design/headless.hpp"
#include "app/time_input/time_input.hpp"

namespace velmora::settings_ui {
namespace {

namespace fs = std::filesystem;
using velmora_core::schedule::Insert;
using velmora_core::schedule::Settings;

// Guards a chosen file's name cut while the thumbnail beside it keeps its full
// width: the thumbnail shrinks, then goes, before the name is cut.
TEST(Layout, the_thumbnail_gives_way_before_the_source_name_is_cut) {
    struct Case {
        float row, fit;
        float select, thumb;
    };
    // The select and the thumbnail share the row less 34 + 14 + 104 + 14 and 92 + 14:
    // 468 of 740 points, 254 of 526 (the smallest settings window's row).
    const Case cases[] = {
        {740, 60, 294, 160},   // a short name: the select takes what the full thumbnail leaves
        {740, 250, 294, 160},  // fits beside the full thumbnail
        {740, 350, 350, 104},  // the thumbnail shrinks to what the name leaves
        {740, 400, 468, 0},    // it would be under 96: it goes
        {740, 600, 468, 0},    // cut, only with the thumbnail gone
        {526, 60, 80, 160},    // never under 80
        {526, 100, 100, 140}, {526, 144, 144, 96},  // the narrowest thumbnail
        {526, 145, 254, 0},   {526, 300, 254, 0},
        {300, 60, 80, 0},  // a row too narrow for all: the select keeps its 80
        {0, 60, 80, 0},
    };
    for (const Case& c : cases) {
        const SourceLayout got = source_layout(c.row, c.fit);
        EXPECT_FLOAT_EQ(got.select_width, c.select) << c.row << ", " << c.fit;
        EXPECT_FLOAT_EQ(got.thumb_width, c.thumb) << c.row << ", " << c.fit;
        if (got.select_width < c.fit) {
            EXPECT_EQ(got.thumb_width, 0) << "a name is cut only with no thumbnail beside it";
        }
    }
}

TEST(Layout, a_thumbnail_is_cut_to_16_by_9_around_its_centre) {
    struct Case {
        std::uint32_t width, height;
        std::array<float, 4> uv;
    };
    const Case cases[] = {
        {1920, 1080, {0, 0, 1, 1}},
        {1080, 1920, {0, 0.341796875f, 1, 0.658203125f}},  // the band from 34.18 % to 65.82 %
        {1600, 600, {1 / 6.0f, 0, 5 / 6.0f, 1}},           // wider: 1066.7 of 1600 columns stay
        {0, 1080, {0, 0, 1, 1}},                           // no width: shown whole
        {1920, 0, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        const auto uv = thumbnail_crop(c.width, c.height);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(uv[k], c.uv[k], 1e-6) << c.width << " × " << c.height << " [" << k << "]";
    }
}

TEST(Layout, the_source_text_names_the_file) {
    struct Case {
        Insert insert;
        std::string text;
    };
    const Case cases[] = {
        {{"/a/b/clip.mov", 0, true, true}, "Вбудований фрагмент"},
        {{"/a/b/clip.mov", 0, true, false}, "clip.mov"},
        {{"/a/b/", 0, true, false}, "b"},
        {{"/a/b/.", 0, true, false}, "b"},  // as the title and the home list name it
        {{"/a/..", 0, true, false}, "Свій файл…"},
        {{"", 0, true, false}, "Свій файл…"},
        {{"/", 0, true, false}, "Свій файл…"},
        {{"/v/\xff\xfe.mp4", 0, true, false}, "\xef\xbf\xbd\xef\xbf\xbd.mp4"},  // not UTF-8
        {{"/v/кліп.mp4", 0, true, false}, "кліп.mp4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(source_text(c.insert), c.text) << c.insert.path;
}

// Answers the file dialog from a list; cancelled when the list is empty.
class ListedDialog final : public host::OpenDialog {
public:
    explicit ListedDialog(std::deque<std::optional<fs::path>>& answers, int& shown)
        : answers_(answers), shown_(shown) {}
    std::optional<fs::path> choose() override {
        ++shown_;
        if (answers_.empty())
            return std::nullopt;
        auto answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

private:
    std::deque<std::optional<fs::path>>& answers_;
    int& shown_;
};

// The body in a window 800 points wide, from (20, 20): its cards span x 20 to
// 792, their rows x 36 to 776.
class Body : public design::testing::Headless {
protected:
    static constexpr float kLeft = 36;
    static constexpr float kInner = 740;

    void SetUp() override {
        Headless::SetUp();
        ImGui::GetIO().DisplaySize = ImVec2(800, 1000);
    }

    Parts parts() {
        Parts parts;
        parts.file_dialog = std::make_unique<ListedDialog>(answers, dialogs);
        parts.decoder = [](const fs::path& path) -> std::optional<media::frame::Frame> {
            if (path.filename() == "gone.mp4")
                return std::nullopt;
            return media::frame::Frame(
                media::frame::Frame::from_rgba(108, 192, std::vector<std::uint8_t>(108 * 192 * 4, 255)));
        };
        parts.loader = [](std::string name, const media::frame::RgbaImage& image) {
            return std::make_shared<const preview::Thumbnail>(
                preview::Thumbnail{std::move(name), kPicture, image.width, image.height});
        };
        parts.find_builtin = [this] { return builtin; };
        return parts;
    }

    void draw(std::vector<host::Typed> typed = {}, design::testing::Mouse mouse = {}) {
        frame(
            [&] {
                ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
                time_input::tab_focus(typed);
                changed = window.body(typed, settings);
                ImGui::PopItemFlag();
            },
            mouse);
    }
    // Press, release; `changed` tells whether the release frame changed anything.
    void click_at(ImVec2 at) {
        draw();
        draw({}, {at, true});
        draw({}, {at, false});
    }
    // Opens the select whose field lies at `field` and picks its option `index`.
    void pick(ImVec2 field, int index) {
        click_at(field);
        draw();  // the popup measures itself in its first frame
        const ImVec2 option{field.x, field.y + 18 + 6 + 30 * index + 15};
        draw({}, {option, true});
        draw({}, {option, false});
    }

    // Where things are: the inserts card starts below its section title.
    float card_top() const {
        return 20 + design::layout("Вставки за розкладом", design::ui_font(13, 600), 0).extent.y + 8;
    }
    float row_middle(int row) const { return card_top() + kInsertRow * row + kInsertRow / 2; }
    ImVec2 hours(int row) const { return {kLeft + kToggleWidth + kGap + 12, row_middle(row)}; }
    ImVec2 source(int row) const {
        return {kLeft + kToggleWidth + kGap + time_input::kWidth + kGap + 40, row_middle(row)};
    }
    ImVec2 thumbnail_min(int row) const {
        return {kLeft + kInner - kDeleteWidth - kGap - kThumbWidth, row_middle(row) - kThumbHeight / 2};
    }
    ImVec2 delete_button(int row) const { return {kLeft + kInner - kDeleteWidth / 2, row_middle(row)}; }
    ImVec2 add_button() const {
        const float card = settings.inserts.empty() ? kRow : kInsertRow * settings.inserts.size();
        return {20 + kAddWidth / 2, card_top() + card + 12 + 18};
    }

    // Frames until `done` holds after one, for at most a few seconds (the
    // thumbnails decode on threads of their own).
    template <class Done>
    bool frames_until(Done done) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
            draw();
            if (done())
                return true;
        }
        return false;
    }

    static inline const ImTextureID kPicture = reinterpret_cast<ImTextureID>(std::uintptr_t{0x7e57});
    std::deque<std::optional<fs::path>> answers;
    int dialogs = 0;
    std::optional<fs::path> builtin = fs::path("/share/minute-of-silence.mp4");
    SettingsWindow window{parts()};
    Settings settings = Settings::defaults();
    bool changed = false;
};

TEST_F(Body, add_appends_an_enabled_builtin_insert_at_nine) {
    draw();
    EXPECT_FALSE(changed);
    // The empty list says so in the muted colour.
    EXPECT_TRUE(design::testing::drew_colour(design::palette(design::Appearance::Dark).muted,
                                             {kLeft, card_top()}, {kLeft + 200, card_top() + kRow}));
    click_at(add_button());
    EXPECT_TRUE(changed);
    EXPECT_EQ(settings.inserts, (std::vector<Insert>{{"", 32400, true, true}}));
    draw();
    EXPECT_FALSE(changed);  // a frame without an edit changes nothing
}

TEST_F(Body, deleting_the_middle_of_three_moves_the_third_up_with_its_ids) {
    settings.inserts = {{"", 3600, true, true}, {"", 7200, true, true}, {"/v/c.mp4", 10800, false, false}};
    click_at(delete_button(1));
    EXPECT_TRUE(changed);
    ASSERT_EQ(settings.inserts.size(), 2u);
    EXPECT_EQ(settings.inserts[0].time, 3600u);
    EXPECT_EQ(settings.inserts[1], (Insert{"/v/c.mp4", 10800, false, false}));
    // The second row's time field now edits the former third insert.
    click_at(hours(1));
    draw({host::TypedText{"5"}});
    EXPECT_TRUE(changed);
    EXPECT_EQ(settings.inserts[1].time, 5u * 3600);
    EXPECT_EQ(settings.inserts[0].time, 3600u);
}

TEST_F(Body, the_source_select_switches_to_the_fragment_or_to_a_chosen_file) {
    struct Case {
        const char* what;
        Insert start;
        int option;
        std::optional<fs::path> answer;
        Insert end;
        bool changed;
        int dialogs;
    };
    const Case cases[] = {
        {"own file, cancelled", {"", 60, true, true}, 1, std::nullopt, {"", 60, true, true}, false, 1},
        {"own file, chosen", {"", 60, true, true}, 1, "/v/x.mov", {"/v/x.mov", 60, true, false}, true, 1},
        {"the fragment keeps the path",
         {"/v/x.mov", 60, true, false},
         0,
         std::nullopt,
         {"/v/x.mov", 60, true, true},
         true,
         0},
        {"the current option again counts",
         {"", 60, true, true},
         0,
         std::nullopt,
         {"", 60, true, true},
         true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.inserts = {c.start};
        answers = {c.answer};
        dialogs = 0;
        pick(source(0), c.option);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(settings.inserts[0], c.end);
        EXPECT_EQ(dialogs, c.dialogs);
        answers.clear();
    }
}

// A name that is not UTF-8 could never be written to settings.json: every
// later save failed silently. The choice is refused in sight, the old source kept.
TEST_F(Body, a_file_whose_name_is_not_utf8_is_refused_with_a_message_and_the_source_kept) {
    const Insert start{"/v/x.mov", 60, true, false};
    settings.inserts = {start};
    const auto message_drawn = [&] {
        const ImVec2 below = add_button();
        return design::testing::drew_colour(design::palette(design::Appearance::Dark).danger,
                                            {kLeft - 16, below.y + 18}, {kLeft + kInner, below.y + 60});
    };
    draw();
    EXPECT_FALSE(message_drawn());

    answers = {fs::path("/v/caf\xe9.mp4")};
    pick(source(0), 1);
    EXPECT_FALSE(changed);
    EXPECT_EQ(settings.inserts[0], start);
    draw();
    EXPECT_TRUE(message_drawn());

    answers = {fs::path("/v/café.mp4")};
    pick(source(0), 1);
    EXPECT_TRUE(changed);
    EXPECT_EQ(settings.inserts[0], (Insert{"/v/café.mp4", 60, true, false}));
    draw();
    EXPECT_FALSE(message_drawn());
}

// The vertices drawn with the thumbnail's texture, and where they sample it.
struct Sampled {
    bool drawn = false;
    ImVec2 uv_min{1, 1};
    ImVec2 uv_max{0, 0};
};

Sampled sampled(ImTextureID texture) {
    Sampled found;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList& list = *data->CmdLists[l];
        for (const ImDrawCmd& command : list.CmdBuffer) {
            if (command.TextureId != texture)
                continue;
            for (unsigned i = 0; i < command.ElemCount; ++i) {
                const ImDrawVert& v =
                    list.VtxBuffer[command.VtxOffset + list.IdxBuffer[command.IdxOffset + i]];
                found.drawn = true;
                found.uv_min = ImMin(found.uv_min, v.uv);
                found.uv_max = ImMax(found.uv_max, v.uv);
            }
        }
    }
    return found;
}

TEST_F(Body, the_thumbnail_shows_the_middle_band_of_a_tall_picture_or_says_there_is_none) {
    settings.inserts = {{"/v/tall.mp4", 0, true, false}};
    ASSERT_TRUE(frames_until([] { return sampled(kPicture).drawn; }));
    const Sampled tall = sampled(kPicture);
    EXPECT_NEAR(tall.uv_min.y, 0.3418f, 1e-4);
    EXPECT_NEAR(tall.uv_max.y, 0.6582f, 1e-4);
    EXPECT_NEAR(tall.uv_min.x, 0, 1e-4);
    EXPECT_NEAR(tall.uv_max.x, 1, 1e-4);

    // A file that does not decode, and a built-in insert without the fragment:
    // the box says "Немає кадру" in the muted colour and shows no picture.
    for (Insert failed : {Insert{"/v/gone.mp4", 0, true, false}, Insert{"", 0, true, true}}) {
        SCOPED_TRACE(failed.path);
        builtin.reset();
        window.forget();  // looks the fragment up anew
        settings.inserts = {failed};
        const ImVec2 box = thumbnail_min(0);
        EXPECT_TRUE(frames_until([&] {
            return design::testing::drew_colour(design::palette(design::Appearance::Dark).muted, box,
                                                {box.x + kThumbWidth, box.y + kThumbHeight});
        }));
        EXPECT_FALSE(sampled(kPicture).drawn);
    }
}

// The x span of the glyphs drawn in `colour` between `min` and `max`: text,
// not the lines and fills drawn in the same colour.
std::pair<float, float> glyph_span(ImU32 colour, ImVec2 min, ImVec2 max) {
    const ImVec2 white = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
    float left = FLT_MAX, right = -FLT_MAX;
    for (const ImDrawVert& v : design::testing::vertices_in(min, max)) {
        if (v.col == colour && (v.uv.x != white.x || v.uv.y != white.y)) {
            left = std::min(left, v.pos.x);
            right = std::max(right, v.pos.x);
        }
    }
    return {left, right};
}

// Guards the smallest settings window (620 points wide, its insert row 526):
// the chosen source's name shows whole, not cut beside a full-width thumbnail.
TEST_F(Body, the_source_name_shows_whole_in_the_smallest_window) {
    // Below the first line the rows start at the surface's padding and the card's margin.
    constexpr float kRowLeft = 8 + kCardMargin, kRowWidth = 526;
    ImGui::GetIO().DisplaySize = ImVec2(kRowWidth + 2 * kRowLeft, 1000);
    const std::pair<Insert, std::string> cases[] = {
        {{"", 0, true, true}, "Вбудований фрагмент"},
        {{"/v/missing-insert.mp4", 0, true, false}, "missing-insert.mp4"},
    };
    for (const auto& [insert, name] : cases) {
        SCOPED_TRACE(name);
        settings.inserts = {insert};
        draw();
        const float select_left = kRowLeft + kToggleWidth + kGap + time_input::kWidth + kGap;
        const auto [left, right] =
            glyph_span(design::palette(design::Appearance::Dark).text, {select_left, row_middle(0) - 12},
                       {kRowLeft + kRowWidth - kDeleteWidth, row_middle(0) + 12});
        const float whole = design::layout(name, design::ui_font(14, 400), 0).extent.x;
        EXPECT_NEAR(right - left, whole, 3);
    }
}

}  // namespace
}  // namespace velmora::settings_ui
