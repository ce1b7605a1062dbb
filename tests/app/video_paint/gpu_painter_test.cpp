// The GPU video painter drawn through the real GUI render path (ImGui's
// OpenGL 3 renderer into an offscreen framebuffer), compared with the CPU
// conversion of the same picture.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/video_paint/texture.hpp"
#include "app/video_paint/yuv_paint.hpp"
#include "gui_rig.hpp"
#include "pictures.hpp"

namespace velmora::video_paint::testing {
namespace {

using media::frame::Frame;
using media::frame::Layout;
using media::frame::Matrix;
using nv12_paint::Reads;
using nv12_paint::Target;

constexpr int width = 240;
constexpr int height = 64;
constexpr Rgba8 background{40, 80, 120, 255};
const Rect whole{{0, 0}, {width, height}};

struct DrawCase {
    const char* name;
    PictureRecipe picture;
    Target target;
    Rect rect;
    Rect clip;
    float opacity;
};

// One step of 255: the blender and the bilinear mix round their fractions
// differently from the double-precision model, and GLSL may fuse a multiply
// and an add in the colour formulas, which the CPU converter never does. The
// sRGB encoder on write is the driver's approximation of the curve; Mesa's is
// exact at every byte, and one step also covers a driver that is not.
constexpr int tolerance = 1;

TEST(GpuVideoPainter, draws_what_the_cpu_conversion_gives) {
    const DrawCase cases[] = {
        // Odd sizes: the last luma column and row reuse the last chroma sample.
        {"nv12 bt601 video range",
         {Layout::Nv12, Matrix::Bt601, false, 37, 23, 1},
         Target::Gamma,
         {{5, 7}, {42, 30}},
         whole,
         1.0f},
        {"i420 bt709 full range",
         {Layout::I420, Matrix::Bt709, true, 37, 23, 2},
         Target::Gamma,
         {{5, 7}, {42, 30}},
         whole,
         1.0f},
        {"nv12 bt2020 into an srgb target",
         {Layout::Nv12, Matrix::Bt2020, false, 37, 23, 3},
         Target::Srgb,
         {{5, 7}, {42, 30}},
         whole,
         1.0f},
        {"i420 bt601 full range into an srgb target",
         {Layout::I420, Matrix::Bt601, true, 37, 23, 4},
         Target::Srgb,
         {{5, 7}, {42, 30}},
         whole,
         1.0f},
        // 200 wide, left 50 outside the clip: the callback shows u 0.25 … 1 over 150 points.
        {"crop by the clip",
         {Layout::Nv12, Matrix::Bt709, false, 200, 20, 5},
         Target::Gamma,
         {{10, 10}, {210, 30}},
         {{60, 0}, {width, height}},
         1.0f},
        {"half opacity blends premultiplied",
         {Layout::Nv12, Matrix::Bt601, false, 37, 23, 6},
         Target::Gamma,
         {{5, 7}, {42, 30}},
         whole,
         0.5f},
        {"half opacity in an srgb target",
         {Layout::I420, Matrix::Bt709, false, 37, 23, 7},
         Target::Srgb,
         {{5, 7}, {42, 30}},
         whole,
         0.5f},
        // Filtering after the conversion; taps at the right and bottom edges clamp.
        {"magnified twice, bilinear",
         {Layout::I420, Matrix::Bt601, false, 15, 11, 8},
         Target::Gamma,
         {{4, 4}, {34, 26}},
         whole,
         1.0f},
        {"entirely outside the clip",
         {Layout::Nv12, Matrix::Bt601, false, 37, 23, 9},
         Target::Gamma,
         {{5, 7}, {42, 30}},
         {{100, 0}, {width, height}},
         1.0f},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame frame(make_picture(c.picture));
        const Pixels want =
            expected_frame(*frame.to_image(), width, height, c.rect, c.clip, c.opacity, background, c.target);
        // Gathering reads the very texels that reading them one by one does, so
        // both draw the same bytes (a gather returns its texels in an order of
        // its own, easily taken for the taps' order).
        std::optional<Pixels> first;
        for (const Reads reads : {Reads::Gather, Reads::Texels}) {
            SCOPED_TRACE(reads == Reads::Gather ? "gather" : "texel by texel");
            std::string error;
            auto rig = GuiRig::create(width, height, c.target, error);
            ASSERT_TRUE(rig) << error;
            auto painter = yuv_paint::GpuVideoPainter::create(c.target, {}, reads);
            ASSERT_TRUE(painter) << painter.error();
            app::Texture slot;

            rig->begin_frame();
            slot.sync("main", app::Newest{1, frame}, **painter);
            slot.paint(rig->list(), **painter, Slot::Main, c.rect, c.opacity, c.clip);
            const Pixels drawn = rig->render(background);

            EXPECT_EQ(rig->gl_error(), 0u);
            int x = 0;
            int y = 0;
            EXPECT_LE(largest_difference(drawn, want, &x, &y), tolerance) << "at " << x << ", " << y;
            if (first) {
                EXPECT_EQ(largest_difference(drawn, *first, &x, &y), 0) << "at " << x << ", " << y;
            }
            first = drawn;
        }
    }
}

TEST(GpuVideoPainter, uploads_each_picture_once_and_keeps_slots_apart) {
    std::string error;
    auto rig = GuiRig::create(width, height, Target::Gamma, error);
    ASSERT_TRUE(rig) << error;
    int uploads = 0;
    std::uint64_t bytes = 0;
    auto painter = yuv_paint::GpuVideoPainter::create(Target::Gamma, [&](std::uint64_t b) {
        ++uploads;
        bytes = b;
    });
    ASSERT_TRUE(painter) << painter.error();

    const PictureRecipe recipe{Layout::Nv12, Matrix::Bt601, false, 37, 23, 11};
    const Frame a(make_picture(recipe));
    const Frame same_bytes_as_a(make_picture(recipe));
    const Frame b(make_picture({Layout::I420, Matrix::Bt709, true, 37, 23, 12}));
    auto unreadable = std::make_shared<media::frame::NativePicture>(**a.native());
    unreadable->planes = {};
    const Frame broken{media::frame::Frame::Native(unreadable)};

    const Rect main_rect{{0, 0}, {37, 23}};
    const Rect insert_rect{{50, 0}, {87, 23}};
    struct Step {
        const char* name;
        Slot slot;
        const Frame* picture;
        float opacity;
        int uploads;         // total so far
        const Frame* shown;  // what the slot's rectangle must show
    };
    const Step steps[] = {
        {"first picture", Slot::Main, &a, 1.0f, 1, &a},
        {"same picture, new opacity", Slot::Main, &a, 0.5f, 1, &a},
        {"insert slot has its own state", Slot::Insert, &b, 1.0f, 2, &b},
        {"main slot untouched by the insert", Slot::Main, &a, 1.0f, 2, &a},
        {"same bytes, new picture", Slot::Main, &same_bytes_as_a, 1.0f, 3, &same_bytes_as_a},
        {"unreadable picture keeps the last one", Slot::Main, &broken, 1.0f, 3, &same_bytes_as_a},
        {"and tries again next frame", Slot::Main, &broken, 1.0f, 3, &same_bytes_as_a},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const Rect rect = step.slot == Slot::Main ? main_rect : insert_rect;
        rig->begin_frame();
        (*painter)->callback(step.slot, *step.picture, rect, {}, step.opacity).add_to(rig->list());
        const Pixels drawn = rig->render(background);

        EXPECT_EQ(rig->gl_error(), 0u);
        EXPECT_EQ(uploads, step.uploads);
        const Pixels want = expected_frame(*step.shown->to_image(), width, height, rect, whole, step.opacity,
                                           background, Target::Gamma);
        EXPECT_LE(largest_difference(drawn, want), 1);
    }
    // Luma plus both chroma planes of a 37 × 23 picture (19 × 12 chroma samples).
    EXPECT_EQ(bytes, 37u * 23u + 2u * 19u * 12u);
}

}  // namespace
}  // namespace velmora::video_paint::testing
