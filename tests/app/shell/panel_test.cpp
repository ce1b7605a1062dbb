// The central panel: where pictures go, the letterbox bars, the picture-area
// size sent to the engine, the error notice and the window's actual size.
#include <imgui.h>

#include <cmath>
#include <limits>

#include "app/shell/site.hpp"
#include "rig.hpp"

namespace velmora {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using app::Box;
using velmora_core::schedule::InsertFit;

// Checks the four edges one by one within 0.01, so expected values can be written rounded, such as
// -553.333 for a third of a point. The checks are EXPECT, so one wrong edge does not hide the
// others, and `what` names the failing case.
void expect_box(const Box& got, const Box& want, const char* what) {
    EXPECT_NEAR(got.x0, want.x0, 0.01) << what;
    EXPECT_NEAR(got.y0, want.y0, 0.01) << what;
    EXPECT_NEAR(got.x1, want.x1, 0.01) << what;
    EXPECT_NEAR(got.y1, want.y1, 0.01) << what;
}

// Fit takes the smaller of the two panel-to-picture ratios and Fill the larger, and the result is
// centred. Fitted 1920 × 1080 scales by min(0.5, 0.556) to 960 × 540, which leaves 30 above and
// below. Fitted 1080 × 1920 scales by 0.3125 to 337.5 × 600, with 311.25 on either side. Filled,
// it scales by 0.889 to 960 × 1706.667, so its top lies at (600 - 1706.667) / 2 = -553.333.
TEST(PanelGeometry, pictures_fit_or_fill_and_bars_cover_the_rest) {
    const Box panel{0, 0, 960, 600};
    struct Case {
        const char* what;
        std::uint32_t w, h;
        InsertFit fit;
        Box picture;
        // The left and right bars span only the picture's height, so they do not overlap the top
        // and bottom ones; an overlap would show darker while the bars are half transparent.
        std::array<Box, 4> bars;  // top, bottom, left, right
    } cases[] = {
        {"wide picture fitted",
         1920,
         1080,
         InsertFit::Fit,
         {0, 30, 960, 570},
         {{{0, 0, 960, 30}, {0, 570, 960, 600}, {0, 30, 0, 570}, {960, 30, 960, 570}}}},
        {"tall insert fitted",
         1080,
         1920,
         InsertFit::Fit,
         {311.25, 0, 648.75, 600},
         {{{0, 0, 960, 0}, {0, 600, 960, 600}, {0, 0, 311.25, 600}, {648.75, 0, 960, 600}}}},
        {"tall insert filled",
         1080,
         1920,
         InsertFit::Fill,
         {0, -553.333, 960, 1153.333},
         {{{0, 0, 960, 0}, {0, 600, 960, 600}, {0, 0, 0, 600}, {960, 0, 960, 600}}}},
        {"no size: the panel",
         0,
         1080,
         InsertFit::Fit,
         panel,
         {{{0, 0, 960, 0}, {0, 600, 960, 600}, {0, 0, 0, 600}, {960, 0, 960, 600}}}},
    };
    for (const auto& c : cases) {
        auto picture = app::place_picture(panel, c.w, c.h, c.fit);
        expect_box(picture, c.picture, c.what);
        auto bars = app::letterbox(panel, picture);
        // All four bars are compared, the empty ones too: where the picture reaches or passes a
        // panel edge, the bar must shrink to zero thickness at that edge and not turn inside out.
        for (int i = 0; i < 4; ++i)
            expect_box(bars[i], c.bars[i], c.what);
    }
    // A panel with no height: the scale is 0, the picture a line in its middle.
    auto flat = app::place_picture({0, 0, 960, 0}, 1920, 1080, InsertFit::Fit);
    EXPECT_FLOAT_EQ(flat.x0, 480);
    EXPECT_FLOAT_EQ(flat.x1, 480);
}

// The inputs are a width and height in points and a factor of pixels per point. Converting a
// negative, NaN or too large float straight to an unsigned integer is undefined in C++, so the
// function has to settle these first: negative and NaN give 0, and 1e30 gives the largest 64-bit
// value.
TEST(PanelGeometry, area_pixels_truncate_and_saturate) {
    using P = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(app::area_pixels(960.9f, 600.2f, 1.0f), (P{960, 600}));
    EXPECT_EQ(app::area_pixels(960, 600, 2.0f), (P{1920, 1200}));
    EXPECT_EQ(app::area_pixels(-5, NAN, 1.0f), (P{0, 0}));
    EXPECT_EQ(app::area_pixels(1e30f, 1, 1.0f).first, std::numeric_limits<std::uint64_t>::max());
}

// Video pixels are divided by the pixels per point, then shrunk in proportion if they pass 95% of
// the monitor. 3840 × 2160 at 2 is 1920 × 1080 points; the limit is 1368 × 855, the tighter ratio
// is 1368 / 1920 = 0.7125, and the height becomes 769.5. A smaller video is not enlarged.
TEST(ActualSize, shows_the_video_at_its_pixel_size_within_95_percent_of_the_monitor) {
    struct Case {
        std::uint32_t w, h;
        float ppp;
        // In points, like the result. Without a monitor size no limit applies, and the video's
        // size goes through as it is.
        std::optional<std::pair<float, float>> monitor;
        // Empty when no size can be worked out: a zero video side, or zero pixels per point, which
        // would otherwise be a divisor.
        std::optional<host::SetInnerSize> size;
    } cases[] = {
        {3840, 2160, 2, std::pair{1440.0f, 900.0f}, host::SetInnerSize{1368, 769.5}},
        {640, 360, 2, std::pair{1440.0f, 900.0f}, host::SetInnerSize{320, 180}},
        {1920, 1080, 1, std::nullopt, host::SetInnerSize{1920, 1080}},
        {0, 1080, 1, std::nullopt, std::nullopt},
        {1920, 1080, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto size = app::actual_size_for(c.w, c.h, c.ppp, c.monitor);
        // Both sides must agree on having a size before either is read, since the checks below
        // dereference both optionals.
        ASSERT_EQ(size.has_value(), c.size.has_value()) << c.w;
        if (!size)
            continue;
        EXPECT_NEAR(size->width, c.size->width, 0.01) << c.w;
        EXPECT_NEAR(size->height, c.size->height, 0.01) << c.w;
    }
}

TEST(ActualSize, does_nothing_in_full_screen_or_without_a_main_video) {
    Rig rig;
    rig.host.info.monitor_size = std::pair{1920.0f, 1080.0f};
    rig.frame();
    // Drops whatever the first frame asked of the host, so that the list holds only what the
    // actual_size calls add.
    rig.host.commands.clear();
    rig.app->actual_size(rig.host, std::nullopt);
    rig.host.info.fullscreen = true;
    rig.app->actual_size(rig.host, deck("a.mp4", 640, 360));
    EXPECT_TRUE(rig.host.commands.empty());
    rig.host.info.fullscreen = false;
    // The same deck as in the full-screen call, now in a window: this shows that full screen alone
    // held the command back. 640 × 360 lies well within 95% of 1920 × 1080, so it is not shrunk.
    rig.app->actual_size(rig.host, deck("a.mp4", 640, 360));
    std::vector<host::ViewportCommand> expected{host::SetInnerSize{640, 360}};
    EXPECT_EQ(rig.host.commands, expected);
}

// Black bars of this alpha drawn in the last frame, as boxes (four vertices of
// that colour in a row; two triangles each).
std::vector<Box> bars_drawn(std::uint8_t alpha) {
    std::vector<Box> boxes;
    // The draw data belongs to the last ImGui::Render and holds until the next NewFrame, so this
    // must be called after rig.frame() and before another frame begins.
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const auto& vertices = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + 3 < vertices.Size; ++i) {
            bool bar = true;
            for (int k = 0; k < 4; ++k)
                bar = bar && vertices[i + k].col == IM_COL32(0, 0, 0, alpha);
            if (!bar)
                continue;
            // The box starts as a point at the first vertex and grows over the other three, so the
            // order in which the corners were written does not matter.
            Box box{vertices[i].pos.x, vertices[i].pos.y, vertices[i].pos.x, vertices[i].pos.y};
            for (int k = 1; k < 4; ++k) {
                box.x0 = std::min(box.x0, vertices[i + k].pos.x);
                box.y0 = std::min(box.y0, vertices[i + k].pos.y);
                box.x1 = std::max(box.x1, vertices[i + k].pos.x);
                box.y1 = std::max(box.y1, vertices[i + k].pos.y);
            }
            boxes.push_back(box);
            // Together with the loop's own ++i this steps past the four vertices just used. Two
            // adjoining bars, eight vertices of one colour, then count as two boxes and not as
            // five overlapping ones.
            i += 3;
        }
    }
    return boxes;
}

TEST(PanelPictures, main_fitted_then_insert_with_its_bars_at_the_insert_opacity) {
    Rig rig;
    conductor::View view;
    view.main = deck("main.mp4", 1920, 1080);
    view.insert = deck("insert.mov", 1080, 1920);
    view.insert_active = true;
    view.alpha = 0.5f;
    // publish takes its own copy of the view, so the test can go on changing `view`; the app sees
    // a change only once it is published and a frame has run.
    rig.publish(view);
    rig.frame();
    ASSERT_EQ(rig.paints().size(), 2u);
    // Paints are recorded in the order they are asked for, so index 0 is the lower picture and
    // index 1 lies over it.
    const auto& main = rig.paints()[0];
    EXPECT_EQ(main.slot, video_paint::Slot::Main);
    expect_box({main.rect.min.x, main.rect.min.y, main.rect.max.x, main.rect.max.y}, {0, 30, 960, 570},
               "main");
    EXPECT_EQ(main.opacity, 1.0f);
    const auto& insert = rig.paints()[1];
    EXPECT_EQ(insert.slot, video_paint::Slot::Insert);
    expect_box({insert.rect.min.x, insert.rect.min.y, insert.rect.max.x, insert.rect.max.y},
               {311.25, 0, 648.75, 600}, "insert");
    EXPECT_EQ(insert.opacity, 0.5f);
    auto bars = bars_drawn(128);  // 255 × 0.5 rounded half up
    ASSERT_EQ(bars.size(), 2u);   // the top and bottom bars have no height
    expect_box(bars[0], {0, 0, 311.25, 600}, "left bar");
    expect_box(bars[1], {648.75, 0, 960, 600}, "right bar");

    // Fill: the insert covers the panel, cut at its edges; no bar has any area.
    rig.paints().clear();
    auto filled = velmora_core::schedule::Settings::defaults();
    filled.insert_fit = InsertFit::Fill;
    Rig fill({.settings = filled});
    fill.publish(view);
    fill.frame();
    ASSERT_EQ(fill.paints().size(), 2u);
    const auto& cut = fill.paints()[1];
    expect_box({cut.rect.min.x, cut.rect.min.y, cut.rect.max.x, cut.rect.max.y}, {0, 0, 960, 600}, "filled");
    // The rectangle is cut to the panel, so the texture coordinates must be cut by the same share,
    // or the picture would be squashed. Of 1706.667 points of height, 553.333 lie above the panel,
    // so the visible part runs from about 0.324 to 0.676.
    EXPECT_NEAR(cut.uv.v0, 553.333 / 1706.667, 1e-4);
    EXPECT_NEAR(cut.uv.v1, 1153.333 / 1706.667, 1e-4);
    EXPECT_TRUE(bars_drawn(128).empty());

    // Opacity 0: neither the insert nor its bars.
    view.alpha = 0.0f;
    rig.publish(view);
    // Paints pile up over frames, so the list is emptied just before the frame whose paints are
    // counted.
    rig.paints().clear();
    rig.frame();
    ASSERT_EQ(rig.paints().size(), 1u);
    EXPECT_EQ(rig.paints()[0].slot, video_paint::Slot::Main);
    // Looks for fully transparent black vertices: the bars must not be submitted at all, not
    // merely drawn invisibly.
    EXPECT_TRUE(bars_drawn(0).empty());
}

TEST(PanelPictures, an_insert_waiting_for_its_deck_keeps_its_last_picture_and_hides_the_title_strip) {
    Rig rig;
    conductor::View view;
    view.insert = deck("insert.mov", 640, 360);
    view.insert_active = true;
    view.alpha = 1.0f;
    rig.publish(view);
    rig.frame();
    // insert_active stays true while the deck is gone, so the picture painted next can only be the
    // one kept from the frame above.
    view.insert.reset();  // the deck went while the run still holds the slot
    rig.publish(view);
    rig.paints().clear();
    rig.host.caption_alphas.clear();
    rig.frame();
    ASSERT_EQ(rig.paints().size(), 1u);
    EXPECT_EQ(rig.paints()[0].slot, video_paint::Slot::Insert);
    EXPECT_EQ(rig.host.caption_alphas, std::vector<float>{1.0f});
    // The strip's fill, (24, 24, 27, 205) premultiplied, is not drawn.
    EXPECT_TRUE(bars_drawn(205).empty());
    // Vertex colours are compared with straight alpha, so the premultiplied fill is undone first:
    // 24 × 255 / 205 gives 30 and 27 × 255 / 205 gives 34.
    bool strip = false;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const auto& v : data->CmdLists[l]->VtxBuffer)
            strip = strip || v.col == IM_COL32(30, 30, 34, 205);
    EXPECT_FALSE(strip);
}

// A 720 × 576 picture with pixel aspect 64:45 shows 1024 × 576: every slot
// and the window's actual size take the display shape, not the stored one.
TEST(PanelPictures, anamorphic_pictures_take_their_display_shape_in_every_slot) {
    auto anamorphic = [](std::string name) {
        conductor::DeckView view = deck(std::move(name), 1024, 576);
        // Replaces the 1024 × 576 frame that deck() made with one of the stored size, while
        // natural_size keeps the display shape. Code that took its shape from the frame would fit
        // 750 × 600 into the panel instead of 960 × 540.
        view.frame = picture(720, 576);
        return view;
    };
    conductor::View view;
    view.main = anamorphic("main.mp4");
    view.insert = anamorphic("insert.mp4");
    view.insert_active = true;
    view.alpha = 1.0f;
    for (InsertFit fit : {InsertFit::Fit, InsertFit::Fill}) {
        auto settings = velmora_core::schedule::Settings::defaults();
        settings.insert_fit = fit;
        Rig rig({.settings = settings});
        rig.publish(view);
        rig.frame();
        ASSERT_EQ(rig.paints().size(), 2u);
        const auto& main = rig.paints()[0];
        expect_box({main.rect.min.x, main.rect.min.y, main.rect.max.x, main.rect.max.y}, {0, 30, 960, 570},
                   "main");
        const auto& insert = rig.paints()[1];
        const Box inserted{insert.rect.min.x, insert.rect.min.y, insert.rect.max.x, insert.rect.max.y};
        if (fit == InsertFit::Fit) {
            expect_box(inserted, {0, 30, 960, 570}, "insert fitted");
        } else {
            // 1066.67 × 600 cut to the panel: the middle 960 / 1066.67 of its width.
            expect_box(inserted, {0, 0, 960, 600}, "insert filled");
            EXPECT_NEAR(insert.uv.u1 - insert.uv.u0, 0.9, 1e-4);
            EXPECT_NEAR(insert.uv.v1 - insert.uv.v0, 1.0, 1e-4);
        }
        rig.host.commands.clear();
        rig.app->actual_size(rig.host, view.main);
        const std::vector<host::ViewportCommand> actual{host::SetInnerSize{1024, 576}};
        EXPECT_EQ(rig.host.commands, actual);
    }
}

// A paused video's picture stayed on screen when a sound-only file took its
// place: another main deck starts from an empty slot.
TEST(PanelPictures, a_new_main_deck_never_shows_the_old_decks_picture) {
    Rig rig;
    conductor::View view;
    view.main = deck("paused.mp4", 640, 360);
    // `opening` tells one deck from another: a new number empties the slot, while the same number
    // lets a missing frame fall back on the last picture.
    view.main->opening = 1;
    rig.publish(view);
    rig.frame();
    ASSERT_EQ(rig.paints().size(), 1u);

    // With no size given, deck() leaves the frame empty, as for a file with sound only.
    view.main = deck("sound.m4a");
    view.main->opening = 2;
    rig.publish(view);
    rig.paints().clear();
    rig.frame();
    EXPECT_TRUE(rig.paints().empty());

    // The same deck between two pictures keeps the one it has.
    view.main = deck("video.mp4", 640, 360);
    view.main->opening = 3;
    rig.publish(view);
    rig.frame();
    view.main->frame.reset();
    rig.publish(view);
    rig.paints().clear();
    rig.frame();
    EXPECT_EQ(rig.paints().size(), 1u);
}

TEST(PictureMax, is_sent_once_per_distinct_pixel_size) {
    Rig rig;
    // Empties the channel of anything sent while the app was created, so the first step sees only
    // its own command.
    rig.commands();
    using PM = Command::PictureMax;
    struct Step {
        ImVec2 size;
        float scale;
        std::vector<PM> sent;
    } steps[] = {
        {{960, 600}, 1, {{960, 600}}},
        {{960, 600}, 1, {}},
        {{800, 600}, 1, {{800, 600}}},
        {{800, 600}, 2, {{1600, 1200}}},  // another display: the factor alone changed
        {{0, 600}, 2, {}},                // nothing wide
        {{800, 0}, 2, {{1600, 0}}},       // a zero height is sent
    };
    // The steps build on one another: what a step sends depends on the pixel size the earlier ones
    // left behind, so their order matters. Reading the commands also drains them for the next
    // step.
    for (const auto& step : steps) {
        rig.size = step.size;
        rig.scale = step.scale;
        rig.frame();
        EXPECT_EQ(of_kind<PM>(rig.commands()), step.sent)
            << step.size.x << "x" << step.size.y << "@" << step.scale;
    }
}

TEST(Notice, an_engine_error_shows_once_for_5_seconds_and_a_new_one_replaces_it) {
    Rig rig;
    conductor::View view;
    view.error = conductor::EngineError{1, "Не вдалося відкрити файл"};
    rig.publish(view);
    rig.frame();
    ASSERT_TRUE(rig.app->notice());
    EXPECT_EQ(rig.app->notice()->text, "Не вдалося відкрити файл");
    // A repaint must be pending soon, so that the notice can go away without any input. This
    // deadline is on the real clock, not on the time the test steps through rig.now.
    EXPECT_LE(*rig.repaint->due(), host::Repaint::Clock::now() + 250ms);

    rig.now += 4900ms;
    rig.frame();
    EXPECT_TRUE(rig.app->notice());
    rig.now += 200ms;
    rig.frame();
    EXPECT_FALSE(rig.app->notice());
    // The view still carries error 1, so only its serial keeps the notice from coming back.
    rig.now += 10s;
    rig.frame();  // the same serial is not shown again
    EXPECT_FALSE(rig.app->notice());

    view.error = conductor::EngineError{2, "Перша"};
    rig.publish(view);
    rig.frame();
    rig.now += 3s;
    view.error = conductor::EngineError{3, "Друга"};
    rig.publish(view);
    rig.frame();
    ASSERT_TRUE(rig.app->notice());
    EXPECT_EQ(rig.app->notice()->text, "Друга");
    // The second error starts its own 5 seconds: a timer left over from the first would have run
    // out by now.
    rig.now += 4s;  // 7 s after the first, 4 s after the second
    rig.frame();
    EXPECT_TRUE(rig.app->notice());
    rig.now += 1100ms;
    rig.frame();
    EXPECT_FALSE(rig.app->notice());
}

TEST(SitePage, only_a_plain_https_address_goes_to_the_browser) {
    struct Case {
        std::string_view address;
        bool opened;
    } cases[] = {
        {"https://example.org/uk/", true},
        {"https://приклад.укр/uk/", true},
        {"https://", false},
        {"https:///uk/", false},
        {"https://example.org/u k/", false},
        {"https://example.org/\t", false},
        {"https://example.org/\xc2\xa0", false},       // no-break space
        {"https://example.org/\xe2\x80\x83x", false},  // em space
        {"https://example.org/\xc2\x85", false},       // a C1 control
        {"https://example.org/\xff", false},           // not UTF-8
        {"http://example.org/uk/", false},
        {" https://example.org/uk/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::may_open_site(c.address), c.opened) << c.address;
    // The program's own address has to pass the same check, or its link would open nothing.
    EXPECT_TRUE(app::may_open_site(app::site_page()));
    EXPECT_TRUE(app::site_page().ends_with("/uk/"));
}

}  // namespace
}  // namespace velmora
