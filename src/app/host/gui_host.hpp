// The GUI shell over SDL2, OpenGL 3.3 and Dear ImGui: it opens the main window,
// runs the event-driven frame loop on the main thread and hands each frame to
// the application through the Host interface. Between frames it sleeps in SDL's
// event wait until input, a wake or the earliest requested repaint.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/frame_input.hpp"
#include "app/host/host.hpp"
#include "app/host/repaint.hpp"
#include "app/host/second_window.hpp"
#include "app/host/window_description.hpp"
#include "app/host/window_move.hpp"

namespace velmora::host {
class EndSignals;
}

namespace velmora::gui_host {

// What the shell hands the application creator, on the main thread, once the
// window, its GL context and the GUI context exist.
struct CreationContext {
    // Shared, so that a wake from another thread never outlives it.
    std::shared_ptr<host::Repaint> repaint;
    bool gpu = false;              // an OpenGL 3.3 context is current for painting
    unsigned long x11_window = 0;  // the main window's X11 id; 0 when not on X11
    // The settings window; it lives as long as the shell's loop.
    host::SecondWindow* second_window = nullptr;
    // Its X11 id while it is open; 0 when closed or not on X11.
    std::function<unsigned long()> second_x11_window;
    // The signals that end a session; a modal dialog watches them while it is open.
    std::shared_ptr<host::EndSignals> end_signals;
};

// The shell's application interface.
class Application {
public:
    virtual ~Application() = default;
    // Once a frame, between ImGui::NewFrame and ImGui::Render.
    virtual void update(host::Host& host, host::FrameInput& input) = 0;
    // Once, when the loop ends without the application ending the process.
    virtual void on_exit() = 0;
};

using Creator = std::function<std::unique_ptr<Application>(CreationContext&)>;

// Runs the main window until its loop ends (the application normally ends the
// process from inside a frame). The error text when the shell cannot start.
std::expected<void, std::string> run_native(std::string_view app_name, const NativeOptions& options,
                                            Creator creator);

// What the shell keeps for one frame; GuiHost reads and fills it.
struct FrameState {
    bool close_requested = false;
    // Full screen that the shell laid out itself, with no window manager to ask.
    bool laid_over_screen = false;
    std::vector<host::ViewportCommand> commands;  // carried out after the frame
    // The click monitor's presses whose button events this frame delivers.
    std::vector<appkit_input::Press> presses;
};

// The Host of one frame of the main window.
class GuiHost final : public host::Host {
public:
    // `units_per_point`: SDL's window units (pixels on X11) in a point.
    GuiHost(SDL_Window* window, float units_per_point, FrameState& frame)
        : window_(window), units_per_point_(units_per_point), frame_(frame) {}

    host::WindowInfo window() override;
    void command(host::ViewportCommand command) override;
    void set_caption_alpha(float alpha) override;
    std::vector<std::filesystem::path> opened_files() override;
    std::vector<appkit_input::Press> presses() override;
    std::string gpu_description() override;
    double double_click_seconds() override;

private:
    SDL_Window* window_;
    float units_per_point_;
    FrameState& frame_;
};

}  // namespace velmora::gui_host
