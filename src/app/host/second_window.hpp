// A second native window of the shell (the settings window), with a GUI
// context of its own whose GL context shares objects with the main window's.
// It is drawn inside the main window's frame: between `begin` and `end` its GUI
// context is the current one. The shell implements it over SDL; where it has
// none, callers draw the same content inside the main window. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/host/typed.hpp"

namespace velmora::host {

struct SecondWindowDescription {
    std::string title;
    float width = 0;  // inner size at opening, points
    float height = 0;
    float min_width = 0;  // smallest inner size, points
    float min_height = 0;
    friend bool operator==(const SecondWindowDescription&, const SecondWindowDescription&) = default;
};

// What reached the second window since its previous frame.
struct SecondFrame {
    std::vector<Typed> typed;      // text, pastes and editing keys, in order
    bool close_requested = false;  // its close button (the window manager's)
};

class SecondWindow {
public:
    virtual ~SecondWindow() = default;
    // The window the caller will open, told ahead so that the window can be
    // made ready before its first opening; optional.
    virtual void expect(const SecondWindowDescription&) {}
    // Opens the window when it is closed, makes its GUI context current and
    // starts its frame. None when no second window can be opened; then nothing
    // was begun. Every frame begun is ended within the same main-window frame.
    virtual std::optional<SecondFrame> begin(const SecondWindowDescription& description) = 0;
    // Ends the frame begun; the shell shows it once the main window's picture
    // of the same frame is on screen. The main window's GUI context is current
    // again afterwards.
    virtual void end() = 0;
    // Closes the window; the next `begin` opens it anew.
    virtual void close() = 0;
    // True when the window needs a frame of its own: it is closed (the next
    // `begin` opens it), input or a loss of its content reached it since its
    // previous frame, or that frame had input (the GUI settles in a second one).
    // Frames it does not need are not begun: each costs the main window a switch
    // of the GL drawable.
    virtual bool wants_frame() const = 0;
};

}  // namespace velmora::host
