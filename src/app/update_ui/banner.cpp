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

std::vector<Block> note_blocks(const Parts& parts, const design::Palette& palette) {
    std::vector<Block> blocks;
    for (const auto& [version, lines] : parts.notes) {
        blocks.push_back({"Версія " + version, design::ui_font(13, 600), palette.text});
        for (const auto& line : lines)
            blocks.push_back({"•  " + line, design::ui_font(13, 400), palette.text});
    }
    return blocks;
}

// The gaps before each note block: 8 before every heading but the first, 4 before each line.
float gap_before(const std::vector<Block>& blocks, std::size_t i) {
    if (i == 0)
        return 0;
    return blocks[i].text.starts_with("Версія ") ? 8 : 4;
}

void place_notes(const Parts& parts, const design::Palette& palette) {
    const auto blocks = note_blocks(parts, palette);
    float height = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        height += gap_before(blocks, i) + blocks[i].size().y;
    gap(8);
    ImGui::BeginChild("update-notes", {kWidth, std::min(height, kNotesHeight)}, false,
                      ImGuiWindowFlags_NoBackground);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (float before = gap_before(blocks, i); before > 0)
            gap(before);
        blocks[i].place();
    }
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
    if (!parts.notes.empty())
        place_notes(parts, palette);
    if (parts.progress)
        place_progress(parts.progress->first, parts.progress->second, palette);
    Shown shown;
    shown.action = place_buttons(parts);

    const float bottom = ImGui::GetCursorScreenPos().y;
    shown.min = {top.x - kMargin, top.y - kMargin};
    shown.max = {top.x + kWidth + kMargin, bottom + kMargin};
    list.ChannelsSetCurrent(0);
    list.AddRectFilled(shown.min, shown.max, palette.panel, 14);
    list.AddRect({shown.min.x + 0.5f, shown.min.y + 0.5f}, {shown.max.x - 0.5f, shown.max.y - 0.5f},
                 palette.border, 14, 0, 1);
    list.ChannelsMerge();
    ImGui::End();
    ImGui::PopStyleVar(3);
    return shown;
}

}  // namespace velmora::update_ui
