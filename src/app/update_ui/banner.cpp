#include "app/update_ui/banner.hpp"

#include <algorithm>

#include "app/design/controls.hpp"
#include "app/design/fonts.hpp"

namespace velmora::update_ui {

namespace {

constexpr float kWidth = 340;        // content width
constexpr float kMargin = 16;        // inside the card, every side
constexpr float kTop = 40;           // from the window's top edge to the card
constexpr float kInset = 16;         // from the window's right and bottom edges to the card
constexpr float kNotesHeight = 240;  // the most the notes take before they scroll
constexpr float kNotesGap = 8;       // above the notes
constexpr float kVersionGap = 8;     // above every version's heading but the first
constexpr float kLineGap = 4;        // above every note line
constexpr float kProgressGap = 12;   // above the bar
constexpr float kBarHeight = 6;
constexpr float kBarGap = 6;       // between the bar and its line
constexpr float kButtonsGap = 14;  // above the buttons
constexpr float kButtonHeight = 36;
constexpr float kButtonGap = 8;  // between two buttons

std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

// Text wrapped at `width`, in one font and colour.
struct Block {
    std::string text;
    design::FontId font;
    ImU32 colour;
    float width = kWidth;

    ImVec2 size() const {
        ImFont* face = design::font(font);
        return face->CalcTextSizeA(font.size, FLT_MAX, width, text.data(), text.data() + text.size());
    }
    // Paints at the layout cursor and moves it below.
    void place() const {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddText(design::font(font), font.size, at, colour, text.data(),
                                            text.data() + text.size(), width);
        ImGui::Dummy({width, size().y});
    }
};

void gap(float height) {
    ImGui::Dummy({kWidth, height});
}

design::FontId note_font(bool heading) {
    return design::ui_font(13, heading ? 600 : 400);
}

float text_height(design::FontId id, const std::string& text, float width) {
    return design::font(id)->CalcTextSizeA(id.size, FLT_MAX, width, text.data(), text.data() + text.size()).y;
}

design::FontId progress_font() {
    return design::ui_font(12, 400);
}

Block title_block(const Parts& parts, const design::Palette& palette, float width) {
    return {parts.title, design::ui_font(14, 600), palette.text, width};
}

Block message_block(const Parts& parts, const design::Palette& palette, float width) {
    return {parts.message, design::ui_font(13, 400), palette.muted, width};
}

constexpr float kTitleGap = 4;  // between the title and the message

// The title and the message, wrapped at the full content width.
float head_height(const Parts& parts, const design::Palette& palette) {
    return title_block(parts, palette, kWidth).size().y + kTitleGap +
           message_block(parts, palette, kWidth).size().y;
}

void place_head(const Parts& parts, const design::Palette& palette, float width) {
    title_block(parts, palette, width).place();
    gap(kTitleGap);
    message_block(parts, palette, width).place();
}

// The height the progress and the buttons take below the notes.
float below_notes(const Parts& parts) {
    float height = kButtonsGap + kButtonHeight;
    if (parts.progress) {
        const std::string line = progress_line(parts.progress->first, parts.progress->second);
        height += kProgressGap + kBarHeight + kBarGap + text_height(progress_font(), line, kWidth);
    }
    return height;
}

// The notes' place: its height, whether it scrolls, and the width its lines
// wrap at, which leaves the scrollbar its own column.
struct NotesArea {
    float height = 0;
    bool scrolls = false;
    float wrap = kWidth;
};

// The notes' height were no line wrapped, found without laying them out: the
// least they take at any width (a line is at least one row of its font).
float unwrapped_height(const Notes& notes) {
    float height = 0;
    for (const auto& [version, texts] : notes.list()) {
        height += (height > 0 ? kVersionGap : 0) + note_font(true).size;
        height += static_cast<float>(texts.size()) * (kLineGap + note_font(false).size);
    }
    return height;
}

// The area for `notes` with `room` points of height left for it, or none when
// not even one line fits.
std::optional<NotesArea> notes_area(const Notes& notes, float room) {
    const float most = std::min(kNotesHeight, room);
    if (most < note_font(true).size)
        return std::nullopt;
    // A list taller than the area even unwrapped scrolls at any width, so a long
    // one is laid out only once, beside the scrollbar.
    if (unwrapped_height(notes) <= most) {
        if (const float whole = notes.height(kWidth); whole <= most)
            return NotesArea{whole, false, kWidth};
    }
    return NotesArea{most, true, kWidth - ImGui::GetStyle().ScrollbarSize};
}

// Only the lines in view are drawn: the list can be far taller than its area.
void place_notes(const Notes& notes, const NotesArea& area, const design::Palette& palette) {
    gap(kNotesGap);
    ImGui::BeginChild("update-notes", {kWidth, area.height}, false,
                      ImGuiWindowFlags_NoBackground | (area.scrolls ? ImGuiWindowFlags_AlwaysVerticalScrollbar
                                                                    : ImGuiWindowFlags_NoScrollbar));
    const float origin = ImGui::GetCursorScreenPos().y;
    const float top = ImGui::GetScrollY();
    const float bottom = top + ImGui::GetWindowHeight();
    const auto& lines = notes.lines(area.wrap);
    auto line =
        std::ranges::partition_point(lines, [&](const Notes::Line& l) { return l.top + l.height < top; });
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const float left = ImGui::GetCursorScreenPos().x;
    for (; line != lines.end() && line->top <= bottom; ++line) {
        const design::FontId id = note_font(line->heading);
        list.AddText(design::font(id), id.size, {left, origin + line->top}, palette.text, line->text.data(),
                     line->text.data() + line->text.size(), area.wrap);
    }
    ImGui::Dummy({area.wrap, notes.height(area.wrap)});  // the scrolled content's size
    ImGui::EndChild();
}

void place_progress(std::uint64_t received, std::uint64_t total, const design::Palette& palette,
                    float width) {
    gap(kProgressGap);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList& list = *ImGui::GetWindowDrawList();
    list.AddRectFilled(at, {at.x + width, at.y + kBarHeight}, palette.separator, 3);
    if (total > 0) {
        const float share = std::min(1.0f, static_cast<float>(static_cast<double>(received) / total));
        if (share > 0)
            list.AddRectFilled(at, {at.x + width * share, at.y + kBarHeight}, palette.accent, 3);
    }
    ImGui::Dummy({width, kBarHeight});  // the bar
    gap(kBarGap);
    Block{progress_line(received, total), progress_font(), palette.muted, width}.place();
}

// In a window too short for the title, the message and the progress above the
// buttons, they scroll in the `height` left for them, beside their scrollbar,
// and the notes are left out: the buttons stay whole.
void place_scrolled_head(const Parts& parts, const design::Palette& palette, float height) {
    if (height < 1)
        return;  // a child area of no height would take all that is left
    ImGui::BeginChild("update-head", {kWidth, height}, false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysVerticalScrollbar);
    const float width = kWidth - ImGui::GetStyle().ScrollbarSize;
    place_head(parts, palette, width);
    if (parts.progress)
        place_progress(parts.progress->first, parts.progress->second, palette, width);
    ImGui::EndChild();
}

std::optional<BannerAction> place_buttons(const Parts& parts) {
    gap(kButtonsGap);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    std::optional<BannerAction> pressed;
    float right = row.x + kWidth;
    for (auto button = parts.buttons.rbegin(); button != parts.buttons.rend(); ++button) {
        const float width = button_width(button->label);
        ImGui::SetCursorScreenPos({right - width, row.y});
        if (design::button(button->label, button->kind, width).clicked)
            pressed = button->action;
        right -= width + kButtonGap;
    }
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy({kWidth, kButtonHeight});
    return pressed;
}

}  // namespace

const Notes::Layout& Notes::layout(float width) const {
    for (const Layout& known : layouts_) {
        if (known.width == width)
            return known;
    }
    Layout made{width, {}, 0};
    float& y = made.height;
    for (const auto& [version, texts] : list_) {
        if (!made.lines.empty())
            y += kVersionGap;
        Line heading{"Версія " + version, y, 0, true};
        heading.height = text_height(note_font(true), heading.text, width);
        y += heading.height;
        made.lines.push_back(std::move(heading));
        for (const auto& text : texts) {
            y += kLineGap;
            Line line{"•  " + text, y, 0, false};
            line.height = text_height(note_font(false), line.text, width);
            y += line.height;
            made.lines.push_back(std::move(line));
        }
    }
    if (layouts_.size() == 2)
        layouts_.pop_front();
    layouts_.push_back(std::move(made));
    return layouts_.back();
}

const std::vector<Notes::Line>& Notes::lines(float width) const {
    return layout(width).lines;
}

float Notes::height(float width) const {
    return layout(width).height;
}

std::shared_ptr<const Notes> make_notes(NoteList list) {
    return std::make_shared<const Notes>(std::move(list));
}

bool operator==(const Parts& a, const Parts& b) {
    static const NoteList none;
    const NoteList& a_notes = a.notes ? a.notes->list() : none;
    const NoteList& b_notes = b.notes ? b.notes->list() : none;
    return a.title == b.title && a.message == b.message && a_notes == b_notes && a.buttons == b.buttons &&
           a.progress == b.progress;
}

std::string megabytes(std::uint64_t bytes) {
    // Tenths of a mebibyte, rounded half to even in exact integers.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(bytes) * 10;
    constexpr unsigned __int128 kMebibyte = 1'048'576;
    auto tenths = static_cast<std::uint64_t>(scaled / kMebibyte);
    const unsigned __int128 rest = scaled % kMebibyte;
    if (rest * 2 > kMebibyte || (rest * 2 == kMebibyte && tenths % 2 == 1))
        ++tenths;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

std::string progress_line(std::uint64_t received, std::uint64_t total) {
    return megabytes(received) + " з " + megabytes(total) + " МБ";
}

float button_width(std::string_view label) {
    return std::max(8.0f * static_cast<float>(characters(label)) + 36.0f, 96.0f);
}

Shown show(const Parts& parts, const design::Palette& palette, float lowest) {
    // Placed by its left edge: its width is fixed, and a right-anchored new area
    // would only find its place a frame later.
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({io.DisplaySize.x - kInset - (kWidth + 2 * kMargin), kTop}, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kMargin, kMargin});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("update-banner", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    list.ChannelsSplit(2);  // the card behind, the content in front
    list.ChannelsSetCurrent(1);
    const ImVec2 top = ImGui::GetCursorScreenPos();

    // The lowest the content may reach, to stay in the window and above `lowest`.
    const float floor = std::min(io.DisplaySize.y - kInset, lowest) - kMargin;
    if (top.y + head_height(parts, palette) + below_notes(parts) <= floor) {
        place_head(parts, palette, kWidth);
        if (parts.notes && !parts.notes->list().empty()) {
            const float room = floor - ImGui::GetCursorScreenPos().y - kNotesGap - below_notes(parts);
            if (const auto area = notes_area(*parts.notes, room))
                place_notes(*parts.notes, *area, palette);
        }
        if (parts.progress)
            place_progress(parts.progress->first, parts.progress->second, palette, kWidth);
    } else {
        place_scrolled_head(parts, palette, floor - top.y - kButtonsGap - kButtonHeight);
    }
    Shown shown;
    shown.action = place_buttons(parts);

    const float bottom = ImGui::GetCursorScreenPos().y;
    shown.min = {top.x - kMargin, top.y - kMargin};
    shown.max = {top.x + kWidth + kMargin, bottom + kMargin};
    list.ChannelsSetCurrent(0);
    // The window clips to half its padding inside its edges; the card is the
    // whole window, so it is drawn under a clip of its own.
    list.PushClipRect(shown.min, shown.max, false);
    list.AddRectFilled(shown.min, shown.max, palette.panel, 14);
    list.AddRect({shown.min.x + 0.5f, shown.min.y + 0.5f}, {shown.max.x - 0.5f, shown.max.y - 0.5f},
                 palette.border, 14, 0, 1);
    list.PopClipRect();
    list.ChannelsMerge();
    ImGui::End();
    ImGui::PopStyleVar(3);
    return shown;
}

}  // namespace velmora::update_ui
