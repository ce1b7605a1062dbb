// The screen the main window shows while nothing is open: a plate to open a
// file, a plate for the settings, the latest files with a popup of older ones,
// a card of keyboard shortcuts in a large window, and the product's name and
// version at the bottom right, over a radial gradient. It keeps nothing between
// frames and sends nothing: it hands the action chosen back to the central
// panel. Always in the dark colours. Main thread only, inside a Dear ImGui frame.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/design/controls.hpp"
#include "app/menu/menu.hpp"

namespace velmora::home {

// A command for App::run: Open from the open plate, Settings from the settings plate.
struct Run {
    menu::MenuCommand command;
    friend bool operator==(const Run&, const Run&) = default;
};
// A recent file to open.
struct Open {
    std::filesystem::path path;
    friend bool operator==(const Open&, const Open&) = default;
};
// The product's web page, from the product name.
struct OpenSite {
    friend bool operator==(const OpenSite&, const OpenSite&) = default;
};
using HomeAction = std::variant<Run, Open, OpenSite>;

// Values of the build the brand block shows.
struct Brand {
    std::string_view name;     // the product's name
    std::string_view version;  // the program's version
    std::string page;          // the web page's address, shown when the name is hovered
};

// Paints the screen over `r` with the shown recent files (newest first) and
// returns what the user chose this frame.
std::optional<HomeAction> show(const ImRect& r, std::span<const std::filesystem::path> recent,
                               const Brand& brand);

// What was clicked in one frame, and the action that wins: the product name
// over the settings plate, the settings plate over a recent file, and a recent
// file over the open plate.
struct Clicked {
    bool open_plate = false;
    std::optional<std::filesystem::path> recent;
    bool settings_plate = false;
    bool brand = false;
};
std::optional<HomeAction> action_for(const Clicked& clicked);

// One clickable line of the recent list at `rect`, under `id`.
design::Response list_line(const ImRect& rect, ImGuiID id, std::string_view text, design::Colour colour);

// The text shown for a path: its file name, or the whole path for a root or a
// path ending in ".."; bytes that are not UTF-8 are replaced.
std::string file_label(const std::filesystem::path& path);

// The body of the older-files popup: a row per path; a click puts the path in
// `chosen` and closes the popup.
void paint_recent(std::span<const std::filesystem::path> older, const design::Palette& palette,
                  std::optional<std::filesystem::path>& chosen);

// The radial gradient behind the screen, a mesh of about 12-point cells over `r`.
void paint_gradient(ImDrawList& list, const ImRect& r);

}  // namespace velmora::home
