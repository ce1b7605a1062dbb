#include "app/update_ui/banner.hpp"

#include <algorithm>

#include "app/design/controls.hpp"
#include "app/design/fonts.hpp"

namespace velmora::update_ui {

namespace {

constexpr float kWidth = 340;        // content width
constexpr float kMargin = 16;        // inside the card, every side
constexpr float kNotesHeight = 240;  // the most the notes take before they scroll
constexpr float kButtonGap = 8;

std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

// Text wrapped at the content width, in one font and colour.
struct Block {
    std::string text;
    design::FontId font;
    ImU32 colour;

    ImVec2 size() const {
        ImFont* face = design::font(font);
        return face->CalcTextSizeA(font.size, FLT_MAX, kWidth, text.data(), text.data() + text.size());
    }
    // Paints at the layout cursor and moves it below.
    void place() const {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddText(design::font(font), font.size, at, colour, text.data(),
                                            text.data() + text.size(), kWidth);
        ImGui::Dummy({kWidth, size().y});
    }
};

void gap(float height) {
    ImGui::Dummy({kWidth, height});
}

design::FontId note_font(bool heading) {
    return design::ui_font(13, heading ? 600 : 400);
}

float text_height(design::FontId id, const std::string& text) {
    return design::font(id)
        ->CalcTextSizeA(id.size, FLT_MAX, kWidth, text.data(), text.data() + text.size())
        .y;
}

// Only the lines in view are drawn: the list can be far taller than its area.
void place_notes(const Notes& notes, const design::Palette& palette) {
    const float height = notes.height();
    gap(8);
    ImGui::BeginChild("update-notes", {kWidth, std::min(height, kNotesHeight)}, false,
                      ImGuiWindowFlags_NoBackground);
    const float origin = ImGui::GetCursorScreenPos().y;
    const float top = ImGui::GetScrollY();
    const float bottom = top + ImGui::GetWindowHeight();
    const auto& lines = notes.lines();
    auto line =
        std::ranges::partition_point(lines, [&](const Notes::Line& l) { return l.top + l.height < top; });
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const float left = ImGui::GetCursorScreenPos().x;
    for (; line != lines.end() && line->top <= bottom; ++line) {
        const design::FontId id = note_font(line->heading);
        list.AddText(design::font(id), id.size, {left, origin + line->top}, palette.text, line->text.data(),
                     line->text.data() + line->text.size(), kWidth);
    }
    ImGui::Dummy({kWidth, height});  // the scrolled content's size
    ImGui::EndChild();
}

void place_progress(std::uint64_t received, std::uint64_t total, const design::Palette& palette) {
    gap(12);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList& list = *ImGui::GetWindowDrawList();
    list.AddRectFilled(at, {at.x + kWidth, at.y + 6}, palette.separator, 3);
    if (total > 0) {
        const float share = std::min(1.0f, static_cast<float>(static_cast<double>(received) / total));
        if (share > 0)
            list.AddRectFilled(at, {at.x + kWidth * share, at.y + 6}, palette.accent, 3);
    }
    ImGui::Dummy({kWidth, 6});  // the bar
    gap(6);
    Block{progress_line(received, total), design::ui_font(12, 400), palette.muted}.place();
}

std::optional<BannerAction> place_buttons(const Parts& parts) {
    gap(14);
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
    ImGui::Dummy({kWidth, 36});
    return pressed;
}

}  // namespace

const std::vector<Notes::Line>& Notes::lines() const {
    if (!layout_) {
        // 8 before every heading but the first, 4 before each line.
        std::vector<Line> lines;
        float y = 0;
        for (const auto& [version, texts] : list_) {
            if (!lines.empty())
                y += 8;
            Line heading{"Версія " + version, y, 0, true};
            heading.height = text_height(note_font(true), heading.text);
            y += heading.height;
            lines.push_back(std::move(heading));
            for (const auto& text : texts) {
                y += 4;
                Line line{"•  " + text, y, 0, false};
                line.height = text_height(note_font(false), line.text);
                y += line.height;
                lines.push_back(std::move(line));
            }
        }
        layout_.emplace(std::move(lines), y);
    }
    return layout_->first;
}

float Notes::height() const {
    lines();
    return layout_->second;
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

Shown show(const Parts& parts, const design::Palette& palette) {
    // Placed by its left edge: its width is fixed, and a right-anchored new area
    // would only find its place a frame later.
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({io.DisplaySize.x - 16 - (kWidth + 2 * kMargin), 40}, ImGuiCond_Always);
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

    Block{parts.title, design::ui_font(14, 600), palette.text}.place();
    gap(4);
    Block{parts.message, design::ui_font(13, 400), palette.muted}.place();
    if (parts.notes && !parts.notes->list().empty())
        place_notes(*parts.notes, palette);
    if (parts.progress)
        place_progress(parts.progress->first, parts.progress->second, palette);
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
