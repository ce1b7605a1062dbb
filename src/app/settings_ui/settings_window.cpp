// The settings window's frame: in its own native window when the shell has
// one, else as a window inside the main one; the close request; forgetting.
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <chrono>

#include "app/design/fonts.hpp"
#include "app/design/palette.hpp"
#include "app/settings_ui/settings_window.hpp"
#include "app/time_input/time_input.hpp"

namespace velmora::settings_ui {
namespace {

const host::SecondWindowDescription kDescription{"Налаштування", kWindowWidth, kWindowHeight, kMinWidth,
                                                 kMinHeight};

// Closing is asked for by any Escape of the frame, wherever the focus is.
bool escape_among(std::span<const host::Typed> typed) {
    return std::ranges::any_of(typed, [](const host::Typed& event) {
        const auto* key = std::get_if<host::TypedKey>(&event);
        return key != nullptr && key->key == host::EditKey::Escape;
    });
}

// The controls draw their own colours, which the GUI's disabled fade does not
// reach: everything below `top` is veiled in the background colour instead, to
// the same strength.
void fade_below(float top) {
    const ImGuiWindow& window = *ImGui::GetCurrentWindow();
    const float veil = 1 - ImGui::GetStyle().DisabledAlpha;
    design::Colour colour = design::current_palette().bg;
    colour.a = static_cast<std::uint8_t>(veil * 255 + 0.5f);
    ImGui::GetWindowDrawList()->AddRectFilled({window.Pos.x, std::max(top, window.Pos.y)},
                                              {window.Pos.x + window.Size.x, window.Pos.y + window.Size.y},
                                              colour);
}

}  // namespace

SettingsWindow::SettingsWindow(Parts parts)
    : native_(parts.native),
      file_dialog_(std::move(parts.file_dialog)),
      repaint_(std::move(parts.repaint)),
      previews_(std::move(parts.decoder), std::move(parts.loader),
                [repaint = repaint_, arrived = thumbnail_arrived_] {
                    arrived->store(true);
                    if (repaint)
                        repaint->wake();
                }),
      find_builtin_(std::move(parts.find_builtin)),
      editing_(parts.editing) {
    if (native_ != nullptr)
        native_->expect(kDescription);
}

Report SettingsWindow::show(std::span<const host::Typed> main_typed,
                            velmora_core::schedule::Settings& settings, design::Appearance appearance) {
    // A new appearance, or settings another process wrote, are drawn at once,
    // not at the next input.
    const bool changed_here = outdated(appearance, settings);
    if (native_ != nullptr && !wants_frame() && !changed_here)
        return {};
    std::optional<host::SecondFrame> frame = native_ ? native_->begin(kDescription) : std::nullopt;
    if (!frame)
        return show_embedded(main_typed, settings);
    design::use_appearance(appearance);
    Report report;
    report.close_requested = frame->close_requested || escape_among(frame->typed);
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("velmora-settings", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar(3);
    report.changed = framed_body(frame->typed, settings);
    ImGui::End();
    native_->end();
    drawn_ = Drawn{appearance, editing_, settings};
    if (report.changed)
        settle_frames_ = kSettleFrames;
    if (settle_frames_ > 0 && repaint_)
        repaint_->after(std::chrono::milliseconds(0));
    return report;
}

Report SettingsWindow::show_embedded(std::span<const host::Typed> typed,
                                     velmora_core::schedule::Settings& settings) {
    Report report;
    report.close_requested = escape_among(typed);
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowSize({kWindowWidth, kWindowHeight}, ImGuiCond_Appearing);
    ImGui::SetNextWindowPos({io.DisplaySize.x / 2, io.DisplaySize.y / 2}, ImGuiCond_Appearing, {0.5f, 0.5f});
    ImGui::SetNextWindowSizeConstraints({kMinWidth, kMinHeight}, {FLT_MAX, FLT_MAX});
    bool open = true;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin(
        "Налаштування###velmora-settings", &open,
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar();
    report.changed = framed_body(typed, settings);
    ImGui::End();
    report.close_requested = report.close_requested || !open;
    return report;
}

// The panel: the window's whole inside, filled with `bg`, 24 points of margin,
// scrolling vertically when the content is taller.
bool SettingsWindow::framed_body(std::span<const host::Typed> typed,
                                 velmora_core::schedule::Settings& settings) {
    const design::Palette colours = design::current_palette();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kMargin, kMargin});
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImU32(colours.bg));
    ImGui::BeginChild("settings-panel", {0, 0}, false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    // Every widget is a tab stop; Tab moves through them by the window's own rule.
    ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
    time_input::tab_focus(typed);
    const bool elsewhere = editing_ == Editing::Elsewhere;
    float below_plate = 0;
    if (elsewhere) {
        schedule_elsewhere_plate();
        below_plate = ImGui::GetCursorScreenPos().y;
        ImGui::BeginDisabled();
    }
    // Typed keys reach the time fields even when disabled: what they change is dropped.
    const bool changed = body(elsewhere ? std::span<const host::Typed>{} : typed, settings) && !elsewhere;
    if (elsewhere) {
        ImGui::EndDisabled();
        fade_below(below_plate);
    }
    ImGui::PopItemFlag();
    ImGui::EndChild();
    return changed;
}

bool SettingsWindow::outdated(design::Appearance appearance,
                              const velmora_core::schedule::Settings& settings) const {
    return !drawn_ || drawn_->appearance != appearance || drawn_->editing != editing_ ||
           drawn_->settings != settings;
}

// A plate above everything else, as wide as the cards.
void SettingsWindow::schedule_elsewhere_plate() {
    const design::Palette colours = design::current_palette();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end{at.x + ImGui::GetContentRegionAvail().x, at.y + kPlateHeight};
    ImDrawList& list = *ImGui::GetWindowDrawList();
    list.AddRectFilled(at, end, colours.panel, 10);
    list.AddRect(at, end, colours.border, 10, 0, 1);
    design::layout(kScheduleElsewhere, design::ui_font(13, 500), colours.text)
        .paint_at(list, {at.x + kCardMargin, at.y + kPlateHeight / 2}, design::kLeftCenter);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
    ImGui::Dummy({0, kPlateHeight + kPlateGap});
    ImGui::PopStyleVar();
}

// Only in its own window: its frames are apart from the main window's, which
// comes for every picture of a playing video. After input or a change it draws
// a few frames more: a click takes the frame of its press and of its release,
// and what it changed shows in the frames after.
bool SettingsWindow::wants_frame() {
    const bool arrived = thumbnail_arrived_->exchange(false);
    const bool due = next_frame_ && *next_frame_ <= std::chrono::steady_clock::now();
    if (native_->wants_frame())
        settle_frames_ = kSettleFrames;
    else if (settle_frames_ > 0)
        --settle_frames_;
    else if (!arrived && !due)
        return false;
    next_frame_.reset();  // a control still in motion asks again as it draws
    return true;
}

void SettingsWindow::forget() {
    next_frame_.reset();
    drawn_.reset();
    settle_frames_ = 0;
    previews_.clear();
    builtin_path_.reset();
    refused_name_ = false;
    if (native_)
        native_->close();
}

// A control in motion wants the next frames at once.
void SettingsWindow::note(const design::Response& response) {
    if (!response.animating)
        return;
    const auto soon = std::chrono::milliseconds(16);
    next_frame_ = std::chrono::steady_clock::now() + soon;
    if (repaint_)
        repaint_->after(soon);
}

}  // namespace velmora::settings_ui
