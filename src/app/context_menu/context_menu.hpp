// The menu a secondary click on the picture opens at the pointer: play or pause,
// seeking, sound, full screen, the actual size, skipping an insert, opening and
// closing a file, the settings and quitting. It sends nothing itself: the entry
// chosen goes back to the frame loop, which carries it out. Always in the dark
// colours. Main thread only, inside a Dear ImGui frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>

#include "app/design/palette.hpp"

namespace velmora::context_menu {

enum class ContextAction : std::uint8_t {
    TogglePause = 0,
    ToStart = 1,
    BackFive = 2,
    ForwardFive = 3,
    ToggleMute = 4,
    ToggleFullscreen = 5,
    ActualSize = 6,
    SkipInsert = 7,
    OpenFile = 8,
    CloseVideo = 9,
    OpenSettings = 10,
    QuitApp = 11,
};

struct Separator {
    friend bool operator==(const Separator&, const Separator&) = default;
};
struct Row {
    std::string_view shortcut;  // may be empty
    std::string_view label;
    bool enabled = true;
    ContextAction action = ContextAction::TogglePause;
    friend bool operator==(const Row&, const Row&) = default;
};
// One line of the menu.
using Entry = std::variant<Separator, Row>;

// The player's state the rows are built from, gathered by the central panel.
struct MenuState {
    bool has_deck = false;  // the shown item (the insert during a run, else the main video) has a deck
    bool playing = false;   // that deck plays
    bool muted = false;
    bool fullscreen = false;
    bool insert_active = false;
};

// The five colours the menu paints with.
struct MenuColours {
    design::Colour separator, text, muted, accent_bg, disabled;
};
MenuColours dark_colours();

// The rows for a state, top to bottom.
std::vector<Entry> entries(const MenuState& state);

// A text row's height, points: 30, less only where the window is too short for
// the whole menu.
inline constexpr float kRowHeight = 30;

// The height of text rows with which the menu for `rows` fits `available`
// points: kRowHeight when it fits, else shorter rows (never under the labels'
// own height), so that a short window shows every row without a scrollbar.
float row_height_within(const std::vector<Entry>& rows, float available);

// The body of the open menu: paints the rows, text rows `row_height` high, into
// the current popup window and returns the action clicked this frame (closing
// the popup), if any.
std::optional<ContextAction> show(const MenuState& state, const MenuColours& colours,
                                  float row_height = kRowHeight);

// The popup of the picture widget with the id `picture`, in the current window:
// a secondary click released on the widget (`hovered`) opens it at the pointer;
// a row chosen or `escape` closes it, as does a click elsewhere. It is placed
// whole inside the display, its rows shortened when the display is shorter than
// the menu. Returns the action chosen this frame.
std::optional<ContextAction> popup(ImGuiID picture, bool hovered, bool escape, const MenuState& state);

// Whether the picture widget's menu is open.
bool is_open(ImGuiID picture);

}  // namespace velmora::context_menu
