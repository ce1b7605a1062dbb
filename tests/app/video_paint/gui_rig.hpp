// A real GUI render path for tests: a hidden SDL window with an OpenGL 3.3
// core context, an ImGui context with its OpenGL 3 renderer, and an offscreen
// framebuffer (plain or sRGB) that each frame is rendered into and read back.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/video_paint/nv12_paint.hpp"

namespace velmora::video_paint::testing {

struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Read-back pixels, rows top-down, four bytes each.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
    Rgba8 at(int x, int y) const;
};

class GuiRig {
public:
    // Empty with the reason when no display or no 3.3 core context is available.
    static std::unique_ptr<GuiRig> create(int width, int height, nv12_paint::Target target,
                                          std::string& error);
    ~GuiRig();

    // Starts a GUI frame; draw into `list()` until `render`.
    void begin_frame();
    ImDrawList& list();
    // Clears the framebuffer to `background`, renders the frame's draw data
    // through the ImGui OpenGL 3 renderer and reads the framebuffer back.
    Pixels render(Rgba8 background);
    // The first GL error raised since the last call (0 when none).
    unsigned gl_error() const;

private:
    struct State;
    explicit GuiRig(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velmora::video_paint::testing
