// What arrived for the main window since the previous frame, beyond what the GUI
// toolkit keeps itself: dropped files, key presses (auto-repeats included) and
// the primary button's events in order, and, while the statistics log is on,
// why the frame came.
// The shell fills it from its events; tests fill it by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/host/typed.hpp"
#include "app/stats/record.hpp"

namespace velmora::host {

// The keys the frame loop has rules for; everything else is Other.
enum class Key : std::uint8_t { Space, Left, Right, Up, Down, M, F, Return, Escape, O, W, Comma, Q, Other };

// Ctrl is the command key; Super is not reported.
struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct KeyPress {
    Key key = Key::Other;
    Modifiers mods;
    friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// A press or release of the primary pointer button on the main window.
struct PointerButton {
    bool pressed = false;  // false: released
    float x = 0;           // points, from the window's top left
    float y = 0;
    friend bool operator==(const PointerButton&, const PointerButton&) = default;
};

struct FrameInput {
    std::vector<std::filesystem::path> dropped;       // in the order the desktop gave them
    std::vector<KeyPress> keys;                       // oldest first; rules remove what they take
    std::vector<PointerButton> buttons;               // oldest first
    std::vector<Typed> typed;                         // text, pastes and editing keys, in order
    std::vector<stats::RepaintCause> repaint_causes;  // filled only while statistics are on
};

}  // namespace velmora::host
