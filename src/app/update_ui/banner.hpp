// The update banner: a card at the main window's top right that shows the
// updater's state (title, message, release notes, download progress) and the
// buttons of that state, and hands back the button pressed. Main thread only,
// inside a Dear ImGui frame of the main window.
#pragma once

#include <imgui.h>

#include <cfloat>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/design/palette.hpp"

namespace velmora::update_ui {

enum class BannerAction : std::uint8_t { Download, Later, Cancel, Ok, Restart, OpenDownloaded };

struct Button {
    std::string label;
    design::ButtonKind kind = design::ButtonKind::Normal;
    BannerAction action = BannerAction::Later;

    friend bool operator==(const Button&, const Button&) = default;
};

// Release notes: (version, lines) pairs, in order.
using NoteList = std::vector<std::pair<std::string, std::vector<std::string>>>;

// An offer's release notes, made once per offer and shared by the banner's
// parts of every frame. A list can run to many thousands of lines, so the
// banner lays it out once per wrap width (the full width, or the width beside
// the scrollbar) and then draws only the lines in view. Main thread only.
class Notes {
public:
    explicit Notes(NoteList list) : list_(std::move(list)) {}

    const NoteList& list() const { return list_; }

    // One heading or note line, as laid out at a wrap width.
    struct Line {
        std::string text;
        float top = 0;  // from the top of the notes
        float height = 0;
        bool heading = false;
    };
    // The lines wrapped at `width` and the height of them all; measured at the
    // first call for that width. The lines stay valid until a call for a third width.
    const std::vector<Line>& lines(float width) const;
    float height(float width) const;

private:
    struct Layout {
        float width = 0;
        std::vector<Line> lines;
        float height = 0;
    };
    const Layout& layout(float width) const;

    NoteList list_;
    mutable std::deque<Layout> layouts_;  // the last two widths asked for
};

std::shared_ptr<const Notes> make_notes(NoteList list);

// What the banner shows.
struct Parts {
    std::string title;
    std::string message;
    std::shared_ptr<const Notes> notes;                               // none: no notes
    std::vector<Button> buttons;                                      // in reading order
    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;  // (received, total) bytes

    // Notes compare by their lists; none is the same as an empty list.
    friend bool operator==(const Parts& a, const Parts& b);
};

// Bytes in mebibytes with one decimal and a comma ("12,3"); an exact half
// rounds to the even digit.
std::string megabytes(std::uint64_t bytes);

// "{received} з {total} МБ".
std::string progress_line(std::uint64_t received, std::uint64_t total);

// A button's width: 8 points per character of its label plus 36, at least 96.
float button_width(std::string_view label);

struct Shown {
    std::optional<BannerAction> action;  // the button clicked in this frame
    ImVec2 min{0, 0};                    // the rectangle the banner covers
    ImVec2 max{0, 0};
};

// Draws the banner as the foreground area "update-banner", 16 points in from
// the display's right edge and 40 down from its top. The card ends 16 above the
// display's bottom and at or above `lowest` (a y in points). Where that leaves
// too little height for the whole card, the notes area gives up height, down to
// none; then the title, the message and the progress scroll above the buttons,
// so that the buttons stay whole.
Shown show(const Parts& parts, const design::Palette& palette, float lowest = FLT_MAX);

}  // namespace velmora::update_ui
