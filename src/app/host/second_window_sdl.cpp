#include "app/host/second_window_sdl.hpp"

#include "app/host/keyboard_focus.hpp"
#include "app/host/native_window.hpp"
#include "app/host/points.hpp"
#include "app/host/sdl_keys.hpp"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <string>
#include <utility>

namespace velmora::gui_host {
namespace {

constexpr int kFirstFrameSide = 100;  // pixels; see draw_first_frame

// The GUI has no use for drops, and the text of one is freed once its event is taken.
bool gui_reads(const SDL_Event& event) {
    return event.type != SDL_DROPFILE && event.type != SDL_DROPTEXT && event.type != SDL_DROPBEGIN &&
           event.type != SDL_DROPCOMPLETE;
}

// True when a GUI frame draws a video picture: the video painter draws
// through paint callbacks, nothing else does.
bool shows_picture(const ImDrawData& data) {
    for (int l = 0; l < data.CmdListsCount; ++l) {
        for (const ImDrawCmd& command : data.CmdLists[l]->CmdBuffer) {
            if (command.UserCallback != nullptr)
                return true;
        }
    }
    return false;
}

// Where the window goes on display `display`, inside its usable area, and the
// smallest size it may take there.
struct Placement {
    host::Rect at;
    host::Size minimum;
};

Placement placement(const host::SecondWindowDescription& d, int display, float units_per_point) {
    const host::Size wanted{window_units(d.width, units_per_point), window_units(d.height, units_per_point)};
    const host::Size minimum{window_units(d.min_width, units_per_point),
                             window_units(d.min_height, units_per_point)};
    if (const auto usable = usable_area(display))
        return {host::fit_inside(wanted, minimum, *usable), host::minimum_inside(minimum, *usable)};
    const int centred = SDL_WINDOWPOS_CENTERED_DISPLAY(display);
    return {{centred, centred, wanted.width, wanted.height}, minimum};
}

host::Rect rect_of(SDL_Window* window) {
    host::Rect rect;
    SDL_GetWindowPosition(window, &rect.x, &rect.y);
    SDL_GetWindowSize(window, &rect.width, &rect.height);
    return rect;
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
    Window window;
    ImGuiContext* gui = nullptr;
    bool sdl_backend = false;
    Presenter presenter{Presenter::Textures::Stable};  // thumbnails never change once made
};

SdlSecondWindow::SdlSecondWindow(SDL_Window* main_window, SDL_GLContext main_gl, ImGuiContext* main_gui,
                                 float units_per_point)
    : main_window_(main_window), main_gl_(main_gl), main_gui_(main_gui), units_per_point_(units_per_point) {}

// The window's GL context, made with the main one current so that the two share
// their objects (the GUI renderer's program, buffers and font texture, the
// thumbnails). One context drawing into both windows makes a software renderer
// allocate the buffers of the window it changes to at every change, again and
// again while the settings window is open, so each window draws with a context
// of its own. Making one, and compiling its drawing code as it first draws,
// takes such a renderer some hundred milliseconds: this one is made once, and
// draws a first frame at once, before the window's first opening where it can.
void SdlSecondWindow::prepare() {
    if (gl_ || unavailable_)
        return;
    ImGui_ImplOpenGL3_NewFrame();  // the renderer's objects, which the new context shares
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    gl_.reset(SDL_GL_CreateContext(main_window_));
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (gl_)
        draw_first_frame();
    SDL_GL_MakeCurrent(main_window_, main_gl_);
    unavailable_ = !gl_;
    make_next_window();
}

// A frame of a GUI context of its own with some text, drawn with the new
// context, current on the main window: into the main window's back buffer,
// which is never shown as it is (the main window's pictures clear it first).
void SdlSecondWindow::draw_first_frame() {
    const ImGuiIO& main_io = ImGui::GetIO();
    ImGuiContext* gui = ImGui::CreateContext(main_io.Fonts);
    ImGui::SetCurrentContext(gui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.BackendRendererUserData = main_io.BackendRendererUserData;
    io.DisplaySize = {kFirstFrameSide, kFirstFrameSide};
    ImGui::NewFrame();
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    list.AddRectFilled({0, 0}, {kFirstFrameSide, kFirstFrameSide}, IM_COL32(28, 29, 33, 255), 10);
    list.AddText({4, 4}, IM_COL32_WHITE, "Налаштування");
    ImGui::Render();
    glViewport(0, 0, kFirstFrameSide, kFirstFrameSide);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glFinish();
    io.BackendRendererUserData = nullptr;
    ImGui::DestroyContext(gui);
    ImGui::SetCurrentContext(main_gui_);
}

SdlSecondWindow::~SdlSecondWindow() {
    close();
    destroy(std::move(closed_window_));
    destroy(std::move(next_window_));
}

// Hidden and untitled until it opens: nothing can focus it or reach it, and no
// search for the settings window by its title finds it.
SdlSecondWindow::Window SdlSecondWindow::make_window(const host::SecondWindowDescription& d) const {
    const Placement place =
        placement(d, std::max(0, SDL_GetWindowDisplayIndex(main_window_)), units_per_point_);
    Window window(SDL_CreateWindow(
        "", place.at.x, place.at.y, place.at.width, place.at.height,
        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN));
    if (window)
        SDL_SetWindowMinimumSize(window.get(), place.minimum.width, place.minimum.height);
    return window;
}

void SdlSecondWindow::make_next_window() {
    if (!gl_ || next_window_ || !description_)
        return;
    next_window_ = make_window(*description_);
    next_drawn_ = false;
}

// Its first drawing makes the renderer allocate the window's buffers and hand
// them to the X server, some tens of milliseconds the opening would otherwise
// spend before the window shows.
void SdlSecondWindow::draw_next_window() {
    if (!next_window_ || std::exchange(next_drawn_, true))
        return;
    const int main_interval = SDL_GL_GetSwapInterval();
    if (SDL_GL_MakeCurrent(next_window_.get(), gl_.get()) == 0) {
        SDL_GL_SetSwapInterval(0);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(next_window_.get());
    }
    SDL_GL_MakeCurrent(main_window_, main_gl_);
    SDL_GL_SetSwapInterval(main_interval);
}

void SdlSecondWindow::destroy(Window window) {
    if (window)
        let_wakes_land(window.get());
}

std::unique_ptr<SdlSecondWindow::Opened> SdlSecondWindow::open(const host::SecondWindowDescription& d) {
    auto opened = std::make_unique<Opened>();
    opened->window = next_window_ ? std::move(next_window_) : make_window(d);
    if (!opened->window)
        return nullptr;
    // Made ahead, perhaps for another display or screen size than the main window's now.
    const Placement place =
        placement(d, std::max(0, SDL_GetWindowDisplayIndex(main_window_)), units_per_point_);
    if (rect_of(opened->window.get()) != place.at) {
        SDL_SetWindowMinimumSize(opened->window.get(), place.minimum.width, place.minimum.height);
        SDL_SetWindowSize(opened->window.get(), place.at.width, place.at.height);
        SDL_SetWindowPosition(opened->window.get(), place.at.x, place.at.y);
    }
    SDL_SetWindowTitle(opened->window.get(), d.title.c_str());
    SDL_ShowWindow(opened->window.get());
    if (SDL_GL_MakeCurrent(opened->window.get(), gl_.get()) != 0)
        return nullptr;
    // One vertical-blank wait per frame is the main window's: two would halve its
    // rate. The interval belongs to the window or to the context, as the driver
    // has it: the main one's is set again either way.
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
    opened->sdl_backend = ImGui_ImplSDL2_InitForOpenGL(opened->window.get(), gl_.get());
    // Tab moves the focus through the window's own rule, which sees every press.
    io.KeyMap[ImGuiKey_Tab] = -1;
    ImGui::SetCurrentContext(main_gui_);
    return opened;
}

void SdlSecondWindow::expect(const host::SecondWindowDescription& description) {
    description_ = description;
}

std::optional<host::SecondFrame> SdlSecondWindow::begin(const host::SecondWindowDescription& description) {
    prepare();
    if (!opened_ && !unavailable_) {
        if (description_ != description)
            destroy(std::move(next_window_));  // made for another size
        description_ = description;
        opened_ = open(description);
        if (opened_ && !opened_->sdl_backend)
            close();
        unavailable_ = !opened_;
        if (opened_) {
            SDL_RaiseWindow(opened_->window.get());
            give_keyboard(opened_->window.get());
        }
    }
    if (!opened_)
        return std::nullopt;
    // A software renderer reads the window's size anew only after a swap or as a
    // context changes to the window. This context stays on it, and a frame that
    // is not shown (nothing changed) reads the size with no swap after it: the
    // picture after a resize would be drawn at the old size. Changing the
    // context to the main window and back makes it read the size.
    if (std::exchange(resized_, false))
        SDL_GL_MakeCurrent(main_window_, gl_.get());
    SDL_GL_MakeCurrent(opened_->window.get(), gl_.get());
    ImGui::SetCurrentContext(opened_->gui);
    // Nothing reaches the GUI once its frame has started: Dear ImGui stops the
    // program when the modifier keys change inside a frame.
    feed_gui();
    set_gui_modifiers(modifiers_);
    shape_pointer_only_over(opened_->window.get());
    ImGui_ImplSDL2_NewFrame();
    lay_gui_in_points(opened_->window.get(), units_per_point_);
    ImGui::NewFrame();
    settle_ = std::exchange(input_, false);
    return host::SecondFrame{std::exchange(typed_, {}), std::exchange(close_requested_, false)};
}

void SdlSecondWindow::end() {
    ImGui::Render();
    to_present_ =
        opened_->presenter.must_present(*ImGui::GetDrawData(), std::exchange(repaint_window_, false));
    if (to_present_) {
        int width = 0, height = 0;
        SDL_GL_GetDrawableSize(opened_->window.get(), &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFlush();  // the renderer's threads draw it while the main window draws its own
    }
    ImGui::SetCurrentContext(main_gui_);
    SDL_GL_MakeCurrent(main_window_, main_gl_);
}

void SdlSecondWindow::present() {
    // After the main window's first picture of a video, which it never delays:
    // a video opens paused on that picture.
    if (!gl_ && shows_picture(*ImGui::GetDrawData())) {
        prepare();
        return;  // one costly step a frame
    }
    if (std::exchange(closed_this_frame_, false))
        return;
    destroy(std::move(closed_window_));
    draw_next_window();
    if (!opened_ || !std::exchange(to_present_, false))
        return;
    SDL_GL_MakeCurrent(opened_->window.get(), gl_.get());
    SDL_GL_SwapWindow(opened_->window.get());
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
    // SDL aims another thread's wakes at its newest window, as its loop waits:
    // from now on the next opening's window, which stays. The window closed is
    // hidden now and destroyed a frame later, never before a wake aimed at it
    // has reached the X server (let_wakes_land alone leaves a wake in flight
    // that the server takes after the window is gone).
    make_next_window();
    SDL_HideWindow(opened_->window.get());
    give_keyboard(main_window_);  // in front again
    destroy(std::move(closed_window_));
    closed_window_ = std::move(opened_->window);
    closed_this_frame_ = true;
    opened_.reset();
    typed_.clear();
    events_.clear();
    to_present_ = false;
    resized_ = false;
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
        resized_ = resized_ || what == SDL_WINDOWEVENT_SIZE_CHANGED;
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
