#include "app/host/gui_host.hpp"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "app/click_monitor/click_monitor.hpp"
#include "app/host/caption.hpp"
#include "app/host/end_signals.hpp"
#include "app/host/frame_pacing.hpp"
#include "app/host/native_window.hpp"
#include "app/host/points.hpp"
#include "app/host/sdl_input.hpp"
#include "app/host/sdl_keys.hpp"
#include "app/host/second_window_sdl.hpp"
#include "app/host/x_errors.hpp"
#include "app/opened/opened.hpp"
#include "app/stats/stats.hpp"

namespace velmora::gui_host {
namespace {

using Clock = host::Repaint::Clock;

struct SdlSession {
    ~SdlSession() { SDL_Quit(); }
};
struct WindowDelete {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
using WindowHandle = std::unique_ptr<SDL_Window, WindowDelete>;
struct GlContextDelete {
    void operator()(void* context) const { SDL_GL_DeleteContext(context); }
};
using GlContext = std::unique_ptr<void, GlContextDelete>;
struct SurfaceDelete {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};

// The GUI context and its two back ends, shut down in reverse order of set-up.
class Gui {
public:
    Gui(SDL_Window* window, void* gl, ImFontAtlas* fonts) {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext(fonts);
        ImGui::GetIO().IniFilename = nullptr;  // the GUI's memory is not kept between runs
        sdl_ = ImGui_ImplSDL2_InitForOpenGL(window, gl);
        gl_ = sdl_ && ImGui_ImplOpenGL3_Init("#version 330 core");
    }
    ~Gui() {
        if (gl_)
            ImGui_ImplOpenGL3_Shutdown();
        if (sdl_)
            ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;
    bool ready() const { return gl_; }

private:
    bool sdl_ = false;
    bool gl_ = false;
};

void set_icon(SDL_Window* window, const Icon& icon) {
    if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0)
        return;
    std::unique_ptr<SDL_Surface, SurfaceDelete> surface(SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(icon.rgba.data()), static_cast<int>(icon.width),
        static_cast<int>(icon.height), 32, static_cast<int>(icon.width * 4), SDL_PIXELFORMAT_RGBA32));
    if (surface)
        SDL_SetWindowIcon(window, surface.get());
}

// The milliseconds SDL may wait for the next event; -1 waits for input alone.
int wait_ms(const std::optional<Clock::time_point>& due) {
    if (!due)
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

void carry_out(SDL_Window* window, float units_per_point, WindowMove& move, FullScreen& full_screen,
               const host::ViewportCommand& command) {
    if (auto* title = std::get_if<host::SetTitle>(&command)) {
        SDL_SetWindowTitle(window, title->text.c_str());
    } else if (auto* fullscreen = std::get_if<host::SetFullscreen>(&command)) {
        full_screen.set(window, fullscreen->on);
    } else if (auto* size = std::get_if<host::SetInnerSize>(&command)) {
        resize_inside(window, {window_units(size->width, units_per_point),
                               window_units(size->height, units_per_point)});
    } else if (std::holds_alternative<host::StartDrag>(command) && !full_screen.by_hand()) {
        // A window manager keeps a full-screen window in place; without one, so does this.
        move.start(window);
    }
}

// Why a frame came, for the statistics log: the first frame, input, a wake from
// another thread (where it was asked), a requested repaint whose time came
// (where it was requested), or else the frame that follows input at once so
// that the GUI settles.
struct FrameReasons {
    bool first = false;
    bool input = false;
    bool woken = false;
    bool due = false;
};

std::vector<stats::RepaintCause> repaint_causes(const FrameReasons& why, const host::Repaint& repaint) {
    std::vector<stats::RepaintCause> causes;
    auto add = [&](std::source_location at, std::string_view reason) {
        causes.push_back({at.file_name(), at.line(), reason});
    };
    if (why.first)
        add(std::source_location::current(), "start");
    if (why.input)
        add(std::source_location::current(), "input");
    if (why.woken)
        add(repaint.woken_at(), "wake");
    if (why.due)
        add(repaint.due_asked_at(), "timer");
    if (causes.empty())
        add(std::source_location::current(), "settle");
    return causes;
}

// The SDL back end reads the pointer from X's global state, which SDL refreshes
// only on raw motion events; pointer motion that raises none (synthetic motion,
// for one) would leave the GUI a stale position. While the pointer is over the
// window, SDL's own position from the window's events is the current one.
void follow_pointer(SDL_Window* window, float units_per_point) {
    if (SDL_GetMouseFocus() != window)
        return;
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    ImGui::GetIO().MousePos =
        ImVec2(static_cast<float>(x) / units_per_point, static_cast<float>(y) / units_per_point);
}

void draw(SDL_Window* window, Presenter& presenter, bool window_changed) {
    ImGui::Render();
    if (!presenter.must_present(*ImGui::GetDrawData(), window_changed))
        return;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
}

}  // namespace

host::WindowInfo GuiHost::window() {
    host::WindowInfo info;
    auto flags = SDL_GetWindowFlags(window_);
    info.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0 || frame_.laid_over_screen;
    info.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    info.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    info.close_requested = frame_.close_requested;
    SDL_Rect bounds;
    int display = SDL_GetWindowDisplayIndex(window_);
    if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0)
        info.monitor_size = std::pair{static_cast<float>(bounds.w) / units_per_point_,
                                      static_cast<float>(bounds.h) / units_per_point_};
    return info;
}

void GuiHost::command(host::ViewportCommand command) {
    frame_.commands.push_back(std::move(command));
}

void GuiHost::set_caption_alpha(float alpha) {
    // The window manager draws the window's buttons; only the step is recorded.
    chrome::window_buttons::apply(alpha);
}

std::vector<std::filesystem::path> GuiHost::opened_files() {
    opened::pump();
    return opened::take_all();
}

std::vector<appkit_input::Press> GuiHost::presses() {
    return std::exchange(frame_.presses, {});
}

std::string GuiHost::gpu_description() {
    auto text = [](GLenum name) {
        auto* value = reinterpret_cast<const char*>(glGetString(name));
        return std::string(value ? value : "?");
    };
    int red = 0, green = 0, blue = 0, alpha = 0, srgb = 0;
    SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &red);
    SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &green);
    SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &blue);
    SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &alpha);
    SDL_GL_GetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, &srgb);
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    using std::to_string;
    return text(GL_RENDERER) + " (OpenGL " + text(GL_VERSION) + "), target R" + to_string(red) + "G" +
           to_string(green) + "B" + to_string(blue) + "A" + to_string(alpha) + (srgb ? " sRGB" : "") +
           ", surface " + to_string(width) + "x" + to_string(height) + " swap interval " +
           to_string(SDL_GL_GetSwapInterval());
}

double GuiHost::double_click_seconds() {
    return click_monitor::double_click_seconds();
}

namespace {

// SDL's hints and GL attributes, set before SDL starts and the window is made.
void set_sdl_hints(std::string_view app_name) {
    SDL_SetHint(SDL_HINT_APP_NAME, std::string(app_name).c_str());
    // The first click on an inactive window reaches the picture, as any other.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Only a display the user can see: without one SDL would fall back to an
    // off-screen driver and the player would run on invisibly. SDL_VIDEODRIVER,
    // when set, still decides.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    // The signals that end a session are the shell's own (end_signals.hpp).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

void set_gl_attributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

// `units_per_point`: the window system's units (pixels on X11) in a point.
WindowHandle make_window(const WindowDescription& described, float units_per_point) {
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (!described.decorations)
        flags |= SDL_WINDOW_BORDERLESS;
    const host::Size wanted{window_units(described.width, units_per_point),
                            window_units(described.height, units_per_point)};
    host::Size minimum{window_units(described.min_width, units_per_point),
                       window_units(described.min_height, units_per_point)};
    host::Rect at{SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, wanted.width, wanted.height};
    // SDL would centre the window on the screen at any size: a small screen cut it off.
    if (const auto usable = usable_area(0)) {  // where SDL puts a window of no set position
        at = host::fit_inside(wanted, minimum, *usable);
        minimum = host::minimum_inside(minimum, *usable);
    }
    WindowHandle window(SDL_CreateWindow(described.title.c_str(), at.x, at.y, at.width, at.height, flags));
    if (!window)
        return window;
    SDL_SetWindowMinimumSize(window.get(), minimum.width, minimum.height);
    set_icon(window.get(), described.icon);
    SDL_EventState(SDL_DROPFILE, described.drop ? SDL_ENABLE : SDL_DISABLE);
    return window;
}

// The frame loop, all its state in one place: `start` sets up SDL, the window,
// its GL context, the GUI and the application in that order; `frame` runs one
// frame; `stop` ends the application. The members go in reverse order of set-up.
class Loop {
public:
    static std::expected<std::unique_ptr<Loop>, std::string> start(std::string_view app_name,
                                                                   const NativeOptions& options,
                                                                   const Creator& creator);
    // One frame: events, the application's update, drawing, window commands.
    // False once the user asked to close the window.
    bool frame();
    void stop() { app_->on_exit(); }

private:
    Loop() = default;
    std::optional<std::string> start_window(const NativeOptions& options);
    Gathered gather_events();

    std::optional<SdlSession> session_;
    Uint32 wake_type_ = 0;
    std::shared_ptr<host::EndSignals> end_signals_;
    WindowHandle window_;
    GlContext gl_;
    std::optional<Gui> gui_;
    // SDL's window units in a point: the desktop's pixels per point where SDL
    // counts pixels (X11); 1 where it counts points itself (Wayland).
    float units_per_point_ = 1;
    std::shared_ptr<host::Repaint> repaint_;
    std::optional<SdlSecondWindow> second_;
    std::unique_ptr<Application> app_;
    WindowMove move_;
    FullScreen full_screen_;
    Presenter presenter_;
    std::optional<Batcher> batcher_;
    std::vector<appkit_input::Press> waiting_presses_;
    bool settle_ = true;  // the first frame comes at once
    bool first_ = true;
};

std::expected<std::unique_ptr<Loop>, std::string> Loop::start(std::string_view app_name,
                                                              const NativeOptions& options,
                                                              const Creator& creator) {
    set_sdl_hints(app_name);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return std::unexpected(std::string(SDL_GetError()));
    std::unique_ptr<Loop> loop(new Loop);
    loop->session_.emplace();
    loop->wake_type_ = SDL_RegisterEvents(1);
    if (loop->wake_type_ == static_cast<Uint32>(-1))
        return std::unexpected(std::string("no SDL event type left"));
    auto poke = [wake_type = loop->wake_type_] {
        SDL_Event event{};
        event.type = wake_type;
        SDL_PushEvent(&event);
    };
    // From here on a signal that ends the session quits at the first frame.
    loop->end_signals_ = std::make_shared<host::EndSignals>(poke);
    x_errors::log_and_carry_on();
    if (auto error = loop->start_window(options))
        return std::unexpected(*error);

    loop->repaint_ = std::make_shared<host::Repaint>(poke);
    auto& second = loop->second_.emplace(loop->window_.get(), loop->gl_.get(), ImGui::GetCurrentContext(),
                                         loop->units_per_point_);
    CreationContext context{
        loop->repaint_,    true, x11_id(loop->window_.get()), &second, [&second] { return second.x11_id(); },
        loop->end_signals_};
    loop->app_ = creator(context);
    if (!loop->app_)
        return std::unexpected(std::string("the application could not be built"));
    loop->batcher_.emplace(loop->window_.get());
    return loop;
}

// The window, its GL context and the GUI; the error text when one fails.
std::optional<std::string> Loop::start_window(const NativeOptions& options) {
    set_gl_attributes();
    const char* driver = SDL_GetCurrentVideoDriver();
    units_per_point_ =
        driver != nullptr && std::string_view(driver) == "x11" ? options.pixels_per_point : 1.0f;
    window_ = make_window(options.window, units_per_point_);
    if (!window_)
        return std::string(SDL_GetError());
    gl_.reset(SDL_GL_CreateContext(window_.get()));
    if (!gl_)
        return std::string(SDL_GetError());
    SDL_GL_MakeCurrent(window_.get(), gl_.get());
    SDL_GL_SetSwapInterval(1);  // where the display has a vertical blank; refused otherwise
    gui_.emplace(window_.get(), gl_.get(), options.fonts ? options.fonts() : nullptr);
    if (!gui_->ready())
        return std::string("the GUI back ends could not start");
    return std::nullopt;
}

// Waits for the next event (at once after input, else until the requested
// repaint) and gathers all that came.
Gathered Loop::gather_events() {
    Gathered gathered;
    auto take = [&](const SDL_Event& event) {
        gather(window_.get(), units_per_point_, wake_type_, move_, *second_, event, gathered);
    };
    batcher_->begin(take);
    SDL_Event event;
    int timeout = settle_ || batcher_->holding() ? 0 : wait_ms(repaint_->due());
    bool got = timeout == 0 ? SDL_PollEvent(&event) != 0 : SDL_WaitEventTimeout(&event, timeout) != 0;
    if (got)
        batcher_->offer(event, take);
    while (SDL_PollEvent(&event))
        batcher_->offer(event, take);
    return gathered;
}

bool Loop::frame() {
    Gathered gathered = gather_events();
    // The signals that end a session quit as the window's close button does.
    gathered.close_requested = gathered.close_requested || end_signals_->came();
    // One state of the modifier keys for both windows' frames (sdl_keys.hpp).
    const SDL_Keymod modifiers = SDL_GetModState();
    second_->hold_modifiers(modifiers);
    const bool woken = repaint_->take_woken();
    if (stats::on()) {
        const auto due = repaint_->due();
        FrameReasons why{first_, gathered.input_seen, woken, due && *due <= Clock::now()};
        gathered.input.repaint_causes = repaint_causes(why, *repaint_);
    }
    first_ = false;
    settle_ = gathered.input_seen || batcher_->holding();
    auto presses = presses_for_frame(waiting_presses_, batcher_->held_left_presses());

    SDL_Window* window = window_.get();
    ImGui_ImplOpenGL3_NewFrame();
    // From the first frame on the font atlas's pixels live in a GL texture;
    // ImGui's own copies of them (about 10 MB) are not read again.
    ImGui::GetIO().Fonts->ClearTexData();
    // The bar's hidden pointer must not hide it over the settings window.
    shape_pointer_only_over(window);
    ImGui_ImplSDL2_NewFrame();
    lay_gui_in_points(window, units_per_point_);
    follow_pointer(window, units_per_point_);
    set_gui_modifiers(modifiers);
    ImGui::NewFrame();
    repaint_->begin_frame();
    FrameState state{gathered.close_requested, full_screen_.by_hand(), {}, std::move(presses)};
    GuiHost host(window, units_per_point_, state);
    app_->update(host, gathered.input);
    draw(window, presenter_, gathered.repaint_window);
    second_->present();  // after the main picture, which never waits for it
    for (const auto& command : state.commands)
        carry_out(window, units_per_point_, move_, full_screen_, command);
    // A later start without files: the desktop shows the running player.
    if (opened::take_activation())
        bring_forward(window);
    // Without an application that ends the process, a close request ends the loop.
    return !gathered.close_requested;
}

}  // namespace

std::expected<void, std::string> run_native(std::string_view app_name, const NativeOptions& options,
                                            Creator creator) {
    auto loop = Loop::start(app_name, options, creator);
    if (!loop)
        return std::unexpected(loop.error());
    while ((*loop)->frame()) {
    }
    (*loop)->stop();
    return {};
}

}  // namespace velmora::gui_host
