// The window as the application sees it, apart from drawing: its state, window
// commands, the fade of the window buttons, files handed over by the desktop,
// native presses and a GPU diagnostic. GuiHost implements it over SDL; tests
// implement it with plain recorders, so the frame loop runs without a window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kit/input/press_queue.hpp"

namespace velmora::host {

struct WindowInfo {
    std::optional<std::pair<float, float>> monitor_size;  // points; none when unknown
    bool fullscreen = false;                              // false when unknown
    bool maximized = false;                               // false when unknown
    bool focused = false;                                 // false when unknown
    bool close_requested = false;  // the user asked to close the window during this frame
    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// Window commands, carried out by the shell after the frame that gives them.
struct SetTitle {
    std::string text;
    friend bool operator==(const SetTitle&, const SetTitle&) = default;
};
struct SetFullscreen {
    bool on = false;
    friend bool operator==(const SetFullscreen&, const SetFullscreen&) = default;
};
struct SetInnerSize {
    float width = 0;  // points
    float height = 0;
    friend bool operator==(const SetInnerSize&, const SetInnerSize&) = default;
};
// The window follows the pointer until the primary button is released.
struct StartDrag {
    friend bool operator==(const StartDrag&, const StartDrag&) = default;
};
using ViewportCommand = std::variant<SetTitle, SetFullscreen, SetInnerSize, StartDrag>;

// Every operation runs on the main thread, inside a frame.
class Host {
public:
    virtual ~Host() = default;
    virtual WindowInfo window() = 0;
    virtual void command(ViewportCommand command) = 0;
    virtual void set_caption_alpha(float alpha) = 0;  // the controls' opacity, 0..1
    // Files the desktop asked us to open since the previous call, in arrival order.
    virtual std::vector<std::filesystem::path> opened_files() = 0;
    // Native presses the click monitor queued since the previous call, oldest first.
    virtual std::vector<appkit_input::Press> presses() = 0;
    virtual std::string gpu_description() = 0;
    // The longest time between the presses of a double click, seconds: the one
    // the platform counts clicks with.
    virtual double double_click_seconds() = 0;
};

}  // namespace velmora::host
