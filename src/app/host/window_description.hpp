// How the main window is to look when the shell opens it. Plain data, so that
// start-up describes the window without any platform header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ImFontAtlas;

namespace velmora::gui_host {

struct Icon {
    std::vector<std::uint8_t> rgba;  // row by row, 4 bytes a pixel, not premultiplied
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Items left unset keep SDL's defaults (position, resizable, decorations drawn by
// the window manager).
struct WindowDescription {
    std::string title;
    float width = 0;  // inner size, points
    float height = 0;
    float min_width = 0;
    float min_height = 0;
    bool decorations = true;
    bool drop = true;  // files may be dropped on the window
    Icon icon;
};

struct NativeOptions {
    WindowDescription window;
    // The GUI's font atlas, fonts installed and built, which the shell shares
    // with its GUI context; it may wait until another thread has built it and
    // must outlive the shell. Unset: the GUI starts with an atlas of its own.
    std::function<ImFontAtlas*()> fonts;
    // The desktop's pixels per point: the window's sizes above are multiplied
    // by it where the window system counts pixels.
    float pixels_per_point = 1;
};

}  // namespace velmora::gui_host
