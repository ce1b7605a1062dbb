// The main window's keyboard shortcuts: which rules the key presses of one frame
// fire. Ctrl is the command key (Alt stands for Option; Super is ignored).
// Pure: the frame loop carries the actions out. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/host/frame_input.hpp"

namespace velmora::app {

enum class KeyAction : std::uint8_t {
    TogglePause,
    SeekBack30,
    SeekBack5,
    SeekForward30,
    SeekForward5,
    VolumeUp,
    VolumeDown,
    ToggleMute,
    ToggleFullscreen,
    LeaveFullscreen,
    Open,      // only without a menu bar
    Close,     // only without a menu bar
    Settings,  // only without a menu bar
    Quit,      // only without a menu bar
};

// Reads the rules in their fixed order. Each rule takes every press it matches
// out of `keys` (later rules and widgets no longer see them) and fires at most
// once; the actions come back in rule order.
std::vector<KeyAction> read_shortcuts(std::vector<host::KeyPress>& keys, bool fullscreen, bool menu_present);

}  // namespace velmora::app
