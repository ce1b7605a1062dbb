// The picture texture slots: which path a picture takes, that each picture is
// converted and uploaded once, that another video's picture is never taken
// for the one already there, and what the CPU path draws.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/video_paint/texture.hpp"
#include "app/video_paint/yuv_paint.hpp"
#include "gui_rig.hpp"
#include "pictures.hpp"

namespace velmora::video_paint::testing {
namespace {

using media::frame::Frame;
using media::frame::Layout;
using media::frame::Matrix;
using nv12_paint::Target;

constexpr int width = 96;
constexpr int height = 48;
constexpr Rgba8 background{40, 80, 120, 255};
const Rect whole{{0, 0}, {width, height}};

// Colour bytes are i * 7 + seed modulo 256. Seeds 1 and 2 mostly differ by 1, which is within the
// test's tolerance, but where only one sum wraps they are far apart: byte 146 is 255 with seed 1
// and 0 with seed 2. That is what tells the two pictures apart.
Frame opaque_rgba(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 7 + seed);
    return Frame(Frame::from_rgba(w, h, bytes));
}

// Where the slot is expected to hold its picture after a step: nowhere, on the GPU path, or in its
// own texture.
enum class Path { Empty, Gpu, Cpu };
enum class Painter { Gpu, TexturesOnly };

// The steps run in order on shared slots and running counts, so adding, removing or moving one
// changes what the later steps must expect.
TEST(TextureSlot, takes_each_serial_once_by_the_painters_path) {
    std::string error;
    // The rig comes first: its GL context has to be current for what follows, and as locals go in
    // reverse order it outlives the painter and the slot.
    auto rig = GuiRig::create(width, height, Target::Gamma, error);
    ASSERT_TRUE(rig) << error;
    int gpu_uploads = 0;
    auto gpu = yuv_paint::GpuVideoPainter::create(Target::Gamma, [&](std::uint64_t) { ++gpu_uploads; });
    ASSERT_TRUE(gpu) << gpu.error();
    TexturesOnly textures_only;

    const Frame rgba_1 = opaque_rgba(31, 17, 1);
    const Frame rgba_2 = opaque_rgba(31, 17, 2);
    const Frame native_1(make_picture({Layout::Nv12, Matrix::Bt709, false, 31, 17, 3}));
    const Frame native_2(make_picture({Layout::I420, Matrix::Bt601, false, 31, 17, 4}));

    struct Step {
        const char* name;
        Painter painter;
        bool fresh_slot;
        std::uint64_t serial;
        const Frame* picture;  // null: no picture this frame
        float opacity;
        int conversions;  // CPU conversions and uploads so far
        Path path;
        const Frame* shown;   // null: nothing drawn
        float drawn_opacity;  // the tint's opacity, round(opacity × 255) / 255
    };
    // Conversions stay at 1 while the two native pictures take the GPU path. They go to 2 and 3
    // when rgba_2 and then rgba_1 come with serial 3, to 4 for serial 7 in the fresh slot and to 5
    // for serial 8.
    const Step steps[] = {
        {"a new slot with no picture draws nothing", Painter::Gpu, true, 0, nullptr, 1.0f, 0, Path::Empty,
         nullptr, 0},
        {"rgba is refused by the gpu painter", Painter::Gpu, false, 1, &rgba_1, 1.0f, 1, Path::Cpu, &rgba_1,
         1.0f},
        {"same serial: no second upload", Painter::Gpu, false, 1, &rgba_1, 0.5f, 1, Path::Cpu, &rgba_1,
         128 / 255.0f},
        {"no picture keeps the last", Painter::Gpu, false, 1, nullptr, 1.0f, 1, Path::Cpu, &rgba_1, 1.0f},
        {"opacity above 1 is clamped", Painter::Gpu, false, 1, nullptr, 1.5f, 1, Path::Cpu, &rgba_1, 1.0f},
        {"opacity 0 draws nothing", Painter::Gpu, false, 1, nullptr, 0.0f, 1, Path::Cpu, nullptr, 0},
        {"native goes to the gpu and frees the texture", Painter::Gpu, false, 2, &native_1, 1.0f, 1,
         Path::Gpu, &native_1, 1.0f},
        // Serials start again with every video opened: the picture of the
        // next video with the serial of the last one's replaces it. (The old
        // picture used to stay until a seek or play.)
        {"another picture with the same serial is taken (gpu)", Painter::Gpu, false, 2, &native_2, 1.0f, 1,
         Path::Gpu, &native_2, 1.0f},
        {"back to rgba reloads a texture", Painter::Gpu, false, 3, &rgba_2, 1.0f, 2, Path::Cpu, &rgba_2,
         1.0f},
        {"another picture with the same serial is taken (cpu)", Painter::Gpu, false, 3, &rgba_1, 1.0f, 3,
         Path::Cpu, &rgba_1, 1.0f},
        {"textures only converts native pictures", Painter::TexturesOnly, true, 7, &native_1, 1.0f, 4,
         Path::Cpu, &native_1, 1.0f},
        {"once per serial", Painter::TexturesOnly, false, 7, &native_1, 1.0f, 4, Path::Cpu, &native_1, 1.0f},
        {"a new serial converts again", Painter::TexturesOnly, false, 8, &native_2, 0.5f, 5, Path::Cpu,
         &native_2, 128 / 255.0f},
    };

    int conversions = 0;
    std::uint64_t converted_bytes = 0;
    const UploadSink count = [&](std::uint64_t bytes) {
        ++conversions;
        converted_bytes = bytes;
    };
    std::optional<app::Texture> slot;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        VideoPainter& painter =
            step.painter == Painter::Gpu ? static_cast<VideoPainter&>(**gpu) : textures_only;
        // emplace destroys the old slot and starts an empty one. The first step asks for it, so
        // the slot holds a value before sync uses it.
        if (step.fresh_slot)
            slot.emplace();
        std::optional<app::Newest> newest;
        // Without a picture newest stays empty and the row's serial goes unused.
        if (step.picture != nullptr)
            newest = app::Newest{step.serial, *step.picture};
        const Rect rect{{3, 2}, {34, 19}};  // every picture here is 31 × 17: drawn 1:1

        rig->begin_frame();
        slot->sync(step.painter == Painter::Gpu ? "main" : "insert", newest, painter, count);
        slot->paint(rig->list(), painter, Slot::Main, rect, step.opacity, whole);
        const Pixels drawn = rig->render(background);

        EXPECT_EQ(rig->gl_error(), 0u);
        EXPECT_EQ(conversions, step.conversions);
        // Both are checked on each step, so a picture left behind on the other path shows up too.
        EXPECT_EQ(slot->holds_gpu_picture(), step.path == Path::Gpu);
        EXPECT_EQ(slot->texture_id() != nullptr, step.path == Path::Cpu);
        // When nothing is drawn, the empty clip makes expected_frame return plain background, so
        // the empty image passed with it is not read.
        const Pixels want =
            step.shown == nullptr
                ? expected_frame({}, width, height, rect, {{0, 0}, {0, 0}}, 1.0f, background, Target::Gamma)
                : expected_frame(*step.shown->to_image(), width, height, rect, whole, step.drawn_opacity,
                                 background, Target::Gamma);
        // One step of difference is allowed, as GPU and CPU arithmetic may round differently.
        EXPECT_LE(largest_difference(drawn, want), 1);
    }
    // The painter's own uploads: native_1 and native_2 once each.
    EXPECT_EQ(gpu_uploads, 2);
    // The size of the last upload, native_2 converted to RGBA: 31 × 17 × 4 = 2108 bytes.
    EXPECT_EQ(converted_bytes, 31u * 17u * 4u);
}

}  // namespace
}  // namespace velmora::video_paint::testing
