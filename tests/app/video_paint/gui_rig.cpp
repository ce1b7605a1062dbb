// Renders ImGui draw lists offscreen through OpenGL and hands the result back as RGBA bytes.
// Creation fills a state object step by step; when a step fails, the caller gets null and a
// reason, and the state's destructor releases what exists so far. A frame then runs in a fixed
// order: begin_frame, drawing into list, render. These calls pass no context along and rely on the
// rig's GL and ImGui contexts being current. The macro must stand before glcorearb.h, which
// declares the gl functions as prototypes only when it is defined.
#define GL_GLEXT_PROTOTYPES 1
#include "gui_rig.hpp"

#include <GL/glcorearb.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>

namespace velmora::video_paint::testing {

// Pixel (x, y) starts at byte (y * width + x) * 4: with a width of 96, pixel (2, 1) is at (96 + 2)
// * 4 = 392. The caller must keep both coordinates inside the picture.
Rgba8 Pixels::at(int x, int y) const {
    const std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

struct GuiRig::State {
    int width = 0;
    int height = 0;
    nv12_paint::Target target = nv12_paint::Target::Gamma;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    ImGuiContext* gui = nullptr;
    bool renderer = false;
    GLuint framebuffer = 0;
    GLuint colour = 0;

    // The fields start as null, zero or false, so only what create got to is released. The GL
    // objects and the ImGui renderer need a current GL context, and the renderer's shutdown also
    // needs the ImGui context, hence this order.
    ~State() {
        if (context != nullptr)
            SDL_GL_MakeCurrent(window, context);
        if (framebuffer != 0)
            glDeleteFramebuffers(1, &framebuffer);
        if (colour != 0)
            glDeleteTextures(1, &colour);
        if (renderer)
            ImGui_ImplOpenGL3_Shutdown();
        if (gui != nullptr)
            ImGui::DestroyContext(gui);
        if (context != nullptr)
            SDL_GL_DeleteContext(context);
        if (window != nullptr)
            SDL_DestroyWindow(window);
        // SDL's video stays up for the rest of the test process: closing the
        // display unloads Mesa's driver, and what the driver keeps for the
        // process could then no longer be matched by the leak suppressions.
    }
};

GuiRig::GuiRig(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete; unique_ptr cannot delete an incomplete type.
GuiRig::~GuiRig() = default;

std::unique_ptr<GuiRig> GuiRig::create(int width, int height, nv12_paint::Target target, std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->width = width;
    state->height = height;
    state->target = target;
    // SDL reads these attributes when it creates the window and the context, so they are set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    state->window = SDL_CreateWindow("video paint test", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (state->window == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    state->context = SDL_GL_CreateContext(state->window);
    if (state->context == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    if ((profile & GL_CONTEXT_CORE_PROFILE_BIT) == 0) {
        error = "no core profile context";
        return nullptr;
    }

    glGenTextures(1, &state->colour);
    glBindTexture(GL_TEXTURE_2D, state->colour);
    const GLint format = target == nv12_paint::Target::Srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &state->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, state->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, state->colour, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error = "offscreen framebuffer incomplete";
        return nullptr;
    }

    IMGUI_CHECKVERSION();
    state->gui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // One ImGui point equals one pixel of the framebuffer, so tests can give rectangles in pixels.
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    io.DeltaTime = 1.0f / 60.0f;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        error = "ImGui OpenGL 3 renderer";
        return nullptr;
    }
    state->renderer = true;
    return std::unique_ptr<GuiRig>(new GuiRig(std::move(state)));
}

void GuiRig::begin_frame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
}

ImDrawList& GuiRig::list() {
    return *ImGui::GetBackgroundDrawList();
}

Pixels GuiRig::render(Rgba8 background) {
    ImGui::Render();
    glBindFramebuffer(GL_FRAMEBUFFER, state_->framebuffer);
    // Cleared raw (no sRGB encoding) so the background bytes are exact.
    glDisable(GL_FRAMEBUFFER_SRGB);
    // An enabled scissor test would limit the clear to its box.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(background.r / 255.0f, background.g / 255.0f, background.b / 255.0f, background.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // With encoding on, GL blends on linear values and stores them sRGB-encoded; it is on for the
    // draw alone.
    if (state_->target == nv12_paint::Target::Srgb)
        glEnable(GL_FRAMEBUFFER_SRGB);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glDisable(GL_FRAMEBUFFER_SRGB);

    Pixels pixels{state_->width, state_->height, {}};
    std::vector<std::uint8_t> bottom_up(static_cast<std::size_t>(state_->width) * state_->height * 4);
    glBindTexture(GL_TEXTURE_2D, state_->colour);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The stored bytes as they are, sRGB-encoded or not.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    const std::size_t row = static_cast<std::size_t>(state_->width) * 4;
    pixels.bytes.reserve(bottom_up.size());
    // GL hands out the bottom row first, so the rows are copied from the last to the first: at
    // height 48, GL row 47 becomes row 0.
    for (int y = state_->height - 1; y >= 0; --y) {
        const auto* begin = bottom_up.data() + static_cast<std::size_t>(y) * row;
        pixels.bytes.insert(pixels.bytes.end(), begin, begin + row);
    }
    return pixels;
}

unsigned GuiRig::gl_error() const {
    return glGetError();
}

}  // namespace velmora::video_paint::testing
