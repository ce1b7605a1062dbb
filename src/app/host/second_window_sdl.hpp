// The second window over SDL2, OpenGL 3.3 and Dear ImGui: its own SDL window, GUI
// context and GL context, drawn with the main window's GUI renderer (the two GL
// contexts share every object) and the main context's font atlas (already built,
// so opening costs no font work). The shell's loop hands it the events of its
// window. Main thread only.
#pragma once

#include <SDL.h>
#include <imgui.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/host/frame_pacing.hpp"
#include "app/host/second_window.hpp"
#include "app/host/typed.hpp"

namespace velmora::gui_host {

// Lets the current GUI context set the pointer's shape (hidden included) only
// while the pointer is over `window`: SDL shows and hides the pointer for all
// windows at once, so the window it is over must be the one that decides.
// Called before the context's frame starts.
void shape_pointer_only_over(SDL_Window* window);

class SdlSecondWindow final : public host::SecondWindow {
public:
    // `main_window` and `main_gl` are the main window and its GL context;
    // `main_gui` the main window's GUI context. All outlive this object.
    // `units_per_point`: SDL's window units (pixels on X11) in a point.
    SdlSecondWindow(SDL_Window* main_window, SDL_GLContext main_gl, ImGuiContext* main_gui,
                    float units_per_point);
    ~SdlSecondWindow() override;
    SdlSecondWindow(const SdlSecondWindow&) = delete;
    SdlSecondWindow& operator=(const SdlSecondWindow&) = delete;

    void expect(const host::SecondWindowDescription& description) override;
    std::optional<host::SecondFrame> begin(const host::SecondWindowDescription& description) override;
    // Ends the frame and draws it; `present` shows it.
    void end() override;
    // Once a frame, after the main window's picture: shows the frame drawn last
    // if it differs from the one shown, so that the main picture never waits for
    // this window. Also, each in a frame of its own: makes the window's GL
    // context (see prepare) after the main window's first video picture, and
    // destroys a window closed in an earlier frame and draws the next one.
    void present();
    void close() override;
    bool wants_frame() const override;

    // The window's X11 id while it is open; 0 when closed or not on X11.
    unsigned long x11_id() const;

    // Takes an event of its own window (what it types, and the event for its GUI
    // context, are kept for its next frame); false for any other event.
    bool take(const SDL_Event& event);
    // The modifier keys its GUI sees in the frame it may begin within the main
    // window's frame about to run; the frame loop reads them once a frame.
    void hold_modifiers(SDL_Keymod mods) { modifiers_ = mods; }

private:
    struct WindowDelete {
        void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
    };
    using Window = std::unique_ptr<SDL_Window, WindowDelete>;
    struct Opened;
    // Makes the window's GL context, once; the window is unavailable without one.
    void prepare();
    void draw_first_frame();
    Window make_window(const host::SecondWindowDescription& description) const;
    // Makes the window for the next opening, hidden, to be drawn a frame later.
    void make_next_window();
    void draw_next_window();
    // Destroys a window that is not the main one, after any wake aimed at it.
    static void destroy(Window window);
    std::unique_ptr<Opened> open(const host::SecondWindowDescription& description);
    // Hands the GUI context the events kept for it, before its frame starts.
    // Dear ImGui reads a key's state once a frame, so a release whose press came
    // between the same two frames would hide the press: the release waits for
    // the next frame, with every event after it.
    void feed_gui();

    SDL_Window* main_window_;
    SDL_GLContext main_gl_;
    ImGuiContext* main_gui_;
    float units_per_point_;
    struct GlContextDelete {
        void operator()(SDL_GLContext context) const { SDL_GL_DeleteContext(context); }
    };
    std::unique_ptr<void, GlContextDelete> gl_;  // once made, for the object's whole life
    std::unique_ptr<Opened> opened_;
    std::optional<host::SecondWindowDescription> description_;  // expected, or of the last opening
    Window next_window_;                                        // hidden, for the next opening
    Window closed_window_;  // hidden, destroyed in a later frame's `present`
    bool closed_this_frame_ = false;
    bool next_drawn_ = false;  // the next window was drawn once
    // Making the GL context or opening failed once: the caller draws inside the main window.
    bool unavailable_ = false;
    // Gathered between frames.
    std::vector<host::Typed> typed_;
    bool close_requested_ = false;
    bool repaint_window_ = false;
    bool resized_ = false;           // its size changed since its previous frame
    bool to_present_ = false;        // the frame drawn last awaits `present`
    bool input_ = false;             // an event of the window arrived since its previous frame
    bool settle_ = false;            // the previous frame had input
    std::vector<SDL_Event> events_;  // for the GUI context, oldest first
    SDL_Keymod modifiers_ = KMOD_NONE;
};

}  // namespace velmora::gui_host
