#include "app/host/second_window_sdl.hpp"

#include "app/host/native_window.hpp"
#include "app/host/sdl_keys.hpp"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace velmora::gui_host {
namespace {

// The GUI has no use for drops, and the text of one is freed once its event is taken.
bool gui_reads(const SDL_Event& event) {
    return event.type != SDL_DROPFILE && event.type != SDL_DROPTEXT && event.type != SDL_DROPBEGIN &&
           event.type != SDL_DROPCOMPLETE;
}

}  // namespace

void shape_pointer_only_over(SDL_Window* window) {
    ImGuiIO& io = ImGui::GetIO();
    if (SDL_GetMouseFocus() == window)
        io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    else
        io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
}

struct SdlSecondWindow::Opened {
    struct WindowDelete {
        void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
    };
    std::unique_ptr<SDL_Window, WindowDelete> window;
    ImGuiContext* gui = nullptr;
    bool sdl_backend = false;
    Presenter presenter{Presenter::Textures::Stable};  // thumbnails never change once made
};

SdlSecondWindow::SdlSecondWindow(SDL_Window* main_window, SDL_GLContext main_gl, ImGuiContext* main_gui)
    : main_window_(main_window), main_gl_(main_gl), main_gui_(main_gui) {}

SdlSecondWindow::~SdlSecondWindow() {
    close();
}

// The window draws with the main window's GL context and GUI renderer: its
// objects (program, font texture, thumbnails) are there already, where a
// context of its own would compile and upload them anew as it opens, a stall
// of hundreds of milliseconds in the main window's frame on a software renderer.
std::unique_ptr<SdlSecondWindow::Opened> SdlSecondWindow::open(const host::SecondWindowDescription& d) {
    auto opened = std::make_unique<Opened>();
    const int display = std::max(0, SDL_GetWindowDisplayIndex(main_window_));
    opened->window.reset(SDL_CreateWindow(
        d.title.c_str(), SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display),
        static_cast<int>(std::lround(d.width)), static_cast<int>(std::lround(d.height)),
        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!opened->window)
        return nullptr;
    SDL_SetWindowMinimumSize(opened->window.get(), static_cast<int>(std::lround(d.min_width)),
                             static_cast<int>(std::lround(d.min_height)));
    if (SDL_GL_MakeCurrent(opened->window.get(), main_gl_) != 0)
        return nullptr;
    // One vertical-blank wait per frame is the main window's: two would halve its
    // rate. (Where the interval belongs to the context, both keep the main one's.)
    const int main_interval = SDL_GL_GetSwapInterval();
    SDL_GL_SetSwapInterval(0);
    SDL_GL_MakeCurrent(main_window_, main_gl_);
    SDL_GL_SetSwapInterval(main_interval);

    const ImGuiIO& main_io = ImGui::GetIO();
    const ImGuiStyle style = ImGui::GetStyle();
    opened->gui = ImGui::CreateContext(main_io.Fonts);
    ImGui::SetCurrentContext(opened->gui);
    ImGui::GetStyle() = style;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.BackendRendererUserData = main_io.BackendRendererUserData;
    io.BackendRendererName = main_io.BackendRendererName;
    io.BackendFlags |= main_io.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset;
    opened->sdl_backend = ImGui_ImplSDL2_InitForOpenGL(opened->window.get(), main_gl_);
    // Tab moves the focus through the window's own rule, which sees every press.
    io.KeyMap[ImGuiKey_Tab] = -1;
    ImGui::SetCurrentContext(main_gui_);
    return opened;
}

std::optional<host::SecondFrame> SdlSecondWindow::begin(const host::SecondWindowDescription& description) {
    if (!opened_ && !unavailable_) {
        opened_ = open(description);
        if (opened_ && !opened_->sdl_backend)
            close();
        unavailable_ = !opened_;
        if (opened_)
            SDL_RaiseWindow(opened_->window.get());
    }
    if (!opened_)
        return std::nullopt;
    SDL_GL_MakeCurrent(opened_->window.get(), main_gl_);
    ImGui::SetCurrentContext(opened_->gui);
    // Nothing reaches the GUI once its frame has started: Dear ImGui stops the
    // program when the modifier keys change inside a frame.
    feed_gui();
    set_gui_modifiers(modifiers_);
    shape_pointer_only_over(opened_->window.get());
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    settle_ = std::exchange(input_, false);
    return host::SecondFrame{std::exchange(typed_, {}), std::exchange(close_requested_, false)};
}

void SdlSecondWindow::end() {
    ImGui::Render();
    if (opened_->presenter.must_present(*ImGui::GetDrawData(), std::exchange(repaint_window_, false))) {
        int width = 0, height = 0;
        SDL_GL_GetDrawableSize(opened_->window.get(), &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(opened_->window.get());
    }
    ImGui::SetCurrentContext(main_gui_);
    SDL_GL_MakeCurrent(main_window_, main_gl_);
}

void SdlSecondWindow::close() {
    if (!opened_)
        return;
    if (opened_->gui != nullptr) {
        ImGui::SetCurrentContext(opened_->gui);
        ImGui::GetIO().BackendRendererUserData = nullptr;  // the main window's renderer stays
        if (opened_->sdl_backend)
            ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext(opened_->gui);
        ImGui::SetCurrentContext(main_gui_);
    }
    SDL_GL_MakeCurrent(main_window_, main_gl_);
    let_wakes_land(opened_->window.get());
    opened_.reset();
    typed_.clear();
    events_.clear();
    close_requested_ = false;
    input_ = false;
    settle_ = false;
}

bool SdlSecondWindow::wants_frame() const {
    return !opened_ || input_ || settle_ || repaint_window_ || close_requested_ || !events_.empty();
}

unsigned long SdlSecondWindow::x11_id() const {
    return opened_ ? gui_host::x11_id(opened_->window.get()) : 0;
}

bool SdlSecondWindow::take(const SDL_Event& event) {
    if (!opened_ || window_of(event) != SDL_GetWindowID(opened_->window.get()))
        return false;
    input_ = true;
    if (auto typed = typed_of(event))
        typed_.push_back(std::move(*typed));
    if (event.type == SDL_WINDOWEVENT) {
        const auto what = event.window.event;
        close_requested_ = close_requested_ || what == SDL_WINDOWEVENT_CLOSE;
        repaint_window_ = repaint_window_ || what == SDL_WINDOWEVENT_EXPOSED ||
                          what == SDL_WINDOWEVENT_SIZE_CHANGED || what == SDL_WINDOWEVENT_SHOWN ||
                          what == SDL_WINDOWEVENT_RESTORED;
    }
    if (gui_reads(event))
        events_.push_back(event);
    return true;
}

void SdlSecondWindow::feed_gui() {
    std::vector<SDL_Scancode> pressed;
    auto events = std::exchange(events_, {});
    for (auto event = events.begin(); event != events.end(); ++event) {
        if (event->type == SDL_KEYUP && std::ranges::count(pressed, event->key.keysym.scancode) > 0) {
            events_.assign(event, events.end());
            return;
        }
        if (event->type == SDL_KEYDOWN)
            pressed.push_back(event->key.keysym.scancode);
        ImGui_ImplSDL2_ProcessEvent(&*event);
    }
}

}  // namespace velmora::gui_host
