// The settings window's content: the inserts card with its rows, the add
// button, the playback card and the updates card.
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/design/controls.hpp"
#include "app/design/fonts.hpp"
#include "app/design/palette.hpp"
#include "app/settings_ui/settings_window.hpp"
#include "app/time_input/time_input.hpp"
#include "core/text/file_name.hpp"
#include "core/text/text.hpp"

namespace velmora::settings_ui {
namespace {

using velmora_core::schedule::Idle;
using velmora_core::schedule::Insert;
using velmora_core::schedule::InsertFit;
using velmora_core::schedule::Settings;

// pick_source depends on this order: index 0 is the built-in option, and the other index opens the
// file dialog.
constexpr std::array<std::string_view, 2> kSourceOptions{kBuiltinOption, kOwnFileOption};
constexpr float kControlHeight = 36;
constexpr float kToggleHeight = 20;
constexpr std::uint32_t kNineInTheMorning = 9 * 3600;

// Keeps the full-size box's proportions at a smaller width: 160 gives 90, 96 gives 54.
float thumb_height(float width) {
    return width * kThumbHeight / kThumbWidth;
}

void space(float points) {
    ImGui::Dummy({0, points});
}

// The 1-point line along the top edge of every row but a card's first.
void separator_line(float left, float top, float width) {
    ImGui::GetWindowDrawList()->AddRectFilled({left, top}, {left + width, top + 1},
                                              design::current_palette().separator);
}

// A row `height` high at the cursor's line: `draw` places its controls; the
// cursor then moves to the row's bottom.
template <class Draw>
void row(float left, float width, float height, Draw draw) {
    const float top = ImGui::GetCursorScreenPos().y;
    draw(top);
    // Whatever `draw` did to the cursor is undone here. The Dummy then claims the full row from
    // its top, so with the zero item spacing that card() sets, the next row starts exactly at top
    // + height.
    ImGui::SetCursorScreenPos({left, top});
    ImGui::Dummy({width, height});
}

// A playback or update row: the label at the left, the control at the right end.
template <class Control>
void labelled_row(std::string_view label, float left, float width, bool first, float control_width,
                  float control_height, Control control) {
    row(left, width, kRow, [&](float top) {
        if (!first)
            separator_line(left, top, width);
        design::layout(label, design::ui_font(14, 500), design::current_palette().text)
            .paint_at(*ImGui::GetWindowDrawList(), {left, top + kRow / 2}, design::kLeftCenter);
        // Centres the control in the row: a 36-point select starts 10 points below the top of a
        // 56-point row, a 20-point toggle 18 points below.
        ImGui::SetCursorScreenPos({left + width - control_width, top + (kRow - control_height) / 2});
        control();
    });
}

}  // namespace

SourceLayout source_layout(float row_width, float fit_width) {
    // These sums must match the order and gaps in which insert_row places its controls; a control
    // added there has to be subtracted here too.
    const float after_time = row_width - (kToggleWidth + kGap + time_input::kWidth + kGap);
    const float shared = after_time - (kDeleteWidth + kGap);  // the select, then the thumbnail and its gap
    // With 400 points shared, a text needing 200 leaves 186, so the thumbnail takes its full 160
    // and the select 226. A text needing 280 leaves the thumbnail 106. One needing 300 leaves 86,
    // which is under the minimum, so the select gets all 400.
    const float thumb = std::min(kThumbWidth, shared - std::max(fit_width, kMinSourceWidth) - kGap);
    if (thumb < kMinThumbWidth)
        return {std::max(shared, kMinSourceWidth), 0};
    return {shared - kGap - thumb, thumb};
}

std::array<float, 4> thumbnail_crop(std::uint32_t width, std::uint32_t height) {
    // A zero height would divide by zero below, and a zero width would give a cut of one half,
    // leaving an empty strip.
    if (width == 0 || height == 0)
        return {0, 0, 1, 1};
    // The cast keeps the fraction: in integers 1920 / 1080 would be 1.
    const double shape = static_cast<double>(width) / height;
    const double box = 16.0 / 9.0;
    if (shape > box) {  // wider: equal parts go left and right
        // For 2000 × 900, box / shape is 0.8, so the cut is 0.1 and u runs from 0.1 to 0.9.
        const auto cut = static_cast<float>((1 - box / shape) / 2);
        return {cut, 0, 1 - cut, 1};
    }
    if (shape < box) {  // taller: equal parts go at top and bottom
        // For 1600 × 1200, shape / box is 0.75, so the cut is 0.125 and v runs from 0.125 to
        // 0.875.
        const auto cut = static_cast<float>((1 - shape / box) / 2);
        return {0, cut, 1, 1 - cut};
    }
    return {0, 0, 1, 1};
}

std::string source_text(const Insert& insert) {
    if (insert.builtin)
        return std::string(kBuiltinOption);
    return velmora_core::text::file_name(insert.path).value_or(std::string(kOwnFileOption));
}

void card(const std::function<void(float left, float width)>& content) {
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The frame goes under the content, once the content's height is known.
    list.ChannelsSplit(2);
    // Channel 1 ends up above channel 0 after the merge. A draw list does not support nested
    // splits, so `content` must not open another card in the same window.
    list.ChannelsSetCurrent(1);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
    ImGui::SetCursorScreenPos({top_left.x + kCardMargin, top_left.y});
    content(top_left.x + kCardMargin, width - 2 * kCardMargin);
    ImGui::PopStyleVar();
    // The card's height is wherever `content` left the cursor, so content has to finish each line
    // the way row() does, by claiming its height.
    const float bottom = ImGui::GetCursorScreenPos().y;
    list.ChannelsSetCurrent(0);
    const design::Palette colours = design::current_palette();
    const ImVec2 bottom_right{top_left.x + width, bottom};
    list.AddRectFilled(top_left, bottom_right, colours.panel, 14);
    list.AddRect(top_left, bottom_right, colours.border, 14, 0, 1);
    list.ChannelsMerge();
    ImGui::SetCursorScreenPos({top_left.x, bottom});
}

bool SettingsWindow::body(std::span<const host::Typed> typed, Settings& settings) {
    // The outer optional says whether the lookup was made, the inner one what it found. A missing
    // fragment is therefore remembered as an answer, and find_builtin_ is not called again each
    // frame until forget() resets this.
    if (!builtin_path_)
        builtin_path_.emplace(find_builtin_ ? find_builtin_() : std::nullopt);
    bool changed = false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});

    design::section_title("Вставки за розкладом");
    // The rows only record which insert to delete. Erasing inside the card's loop would shift the
    // vector while insert_row still holds a reference into it, so the erase waits until the card
    // is drawn.
    std::optional<std::size_t> deleted;
    changed |= inserts_card(typed, settings, deleted);
    if (deleted) {
        settings.inserts.erase(settings.inserts.begin() + static_cast<std::ptrdiff_t>(*deleted));
        changed = true;
    }
    space(12);
    // The card is already drawn at this point, so the added insert gets its row in the next frame.
    if (design::button("Додати вставку", design::ButtonKind::Normal, kAddWidth).clicked) {
        settings.inserts.push_back(Insert{{}, kNineInTheMorning, true, true});
        changed = true;
    }
    // pick_source sets this while the card above is drawn, so the message can show in the same
    // frame. It stays until a later chosen file passes the name check or forget() clears it. The
    // text is painted straight into the draw list, which does not move the cursor; the space after
    // it reserves its height.
    if (refused_name_) {
        space(10);
        design::layout(kRefusedName, design::ui_font(13, 500), design::current_palette().danger)
            .paint_at(*ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), design::kLeftTop);
        space(18);
    }

    space(26);
    design::section_title("Відтворення");
    card([&](float left, float width) {
        labelled_row(
            "Основне відео на паузі або не відкрите", left, width, true, kChoiceWidth, kControlHeight, [&] {
                const bool show = settings.idle == Idle::Show;
                if (auto picked = design::select("idle", show ? "Показати вставку" : "Пропустити вставку",
                                                 {"Показати вставку", "Пропустити вставку"}, kChoiceWidth)) {
                    // The index follows the order of the options passed to select, so reordering
                    // the labels means changing this mapping too.
                    settings.idle = *picked == 0 ? Idle::Show : Idle::Skip;
                    changed = true;
                }
            });
        labelled_row("Вставка іншого розміру, ніж вікно", left, width, false, kChoiceWidth, kControlHeight,
                     [&] {
                         const bool fit = settings.insert_fit == InsertFit::Fit;
                         if (auto picked = design::select("fit", fit ? "Вписати" : "Заповнити",
                                                          {"Вписати", "Заповнити"}, kChoiceWidth)) {
                             // Index 0 is the first label, as in the select above.
                             settings.insert_fit = *picked == 0 ? InsertFit::Fit : InsertFit::Fill;
                             changed = true;
                         }
                     });
        // The pointers lead into `settings`, so each toggle writes the setting itself.
        for (auto [label, flag] : {std::pair{"Після завершення відео — на початок", &settings.rewind_at_end},
                                   std::pair{"Вставка без звуку", &settings.insert_muted}}) {
            labelled_row(label, left, width, false, kToggleWidth, kToggleHeight, [&] {
                const design::Response flipped = design::toggle(*flag);
                // Called even when the value did not change, since a toggle flipped in an earlier
                // frame may still be moving and need another frame.
                note(flipped);
                changed |= flipped.changed;
            });
        }
    });

    space(26);
    design::section_title("Оновлення");
    card([&](float left, float width) {
        labelled_row("Перевіряти наявність нової версії під час запуску", left, width, true, kToggleWidth,
                     kToggleHeight, [&] {
                         const design::Response flipped = design::toggle(settings.check_updates);
                         note(flipped);
                         changed |= flipped.changed;
                     });
    });
    ImGui::PopStyleVar();
    return changed;
}

bool SettingsWindow::inserts_card(std::span<const host::Typed> typed, Settings& settings,
                                  std::optional<std::size_t>& deleted) {
    bool changed = false;
    card([&](float left, float width) {
        if (settings.inserts.empty()) {
            row(left, width, kRow, [&](float top) {
                design::layout("Вставок немає", design::ui_font(14, 400), design::current_palette().muted)
                    .paint_at(*ImGui::GetWindowDrawList(), {left, top + kRow / 2}, design::kLeftCenter);
            });
        }
        // The |= evaluates insert_row for every insert. A short-circuiting || would stop drawing
        // the rows after the first changed one.
        for (std::size_t i = 0; i < settings.inserts.size(); ++i)
            changed |= insert_row(typed, settings.inserts[i], i, left, width, deleted);
    });
    return changed;
}

// Draws one insert's controls from left to right and edits the insert in place. The result covers
// those edits only; a delete click is reported through `deleted`, and body() counts it as a change
// when it erases the insert.
bool SettingsWindow::insert_row(std::span<const host::Typed> typed, Insert& insert, std::size_t index,
                                float left, float width, std::optional<std::size_t>& deleted) {
    bool changed = false;
    row(left, width, kInsertRow, [&](float top) {
        if (index > 0)
            separator_line(left, top, width);
        // The left edge of the next control. After the toggle it is left + 48: 34 for the toggle
        // and 14 for the gap.
        float x = left;
        // Each control centred in the row, left to right, `kGap` apart.
        auto place = [&](float control_width, float control_height) {
            ImGui::SetCursorScreenPos({x, top + (kInsertRow - control_height) / 2});
            x += control_width + kGap;
        };
        place(kToggleWidth, kToggleHeight);
        const design::Response flipped = design::toggle(insert.enabled);
        note(flipped);
        changed |= flipped.changed;

        place(time_input::kWidth, time_input::kHeight);
        // The pushed scope keeps these index-based IDs apart from other integer IDs in the window.
        // The ID belongs to the position, not the insert: after row 1 is deleted, the insert that
        // was row 2 takes over its ID.
        ImGui::PushID("insert-time");
        const ImGuiID time_id = ImGui::GetCurrentWindow()->GetID(static_cast<int>(index));
        ImGui::PopID();
        const design::Response time = time_input::show(typed, time_id, insert.time);
        note(time);
        changed |= time.changed;

        // Read before the select is drawn, so a newly picked source changes the label and the
        // widths in the next frame, while the thumbnail below already uses the new source.
        const std::string text = source_text(insert);
        const SourceLayout source = source_layout(width, design::select_fit_width(text));
        place(source.select_width, kControlHeight);
        if (auto picked =
                design::select("source-" + std::to_string(index), text, kSourceOptions, source.select_width))
            changed |= pick_source(insert, *picked);

        // Without a thumbnail, place() is skipped as well, so no second gap is added;
        // source_layout has already given that space to the select.
        if (source.thumb_width > 0) {
            place(source.thumb_width, thumb_height(source.thumb_width));
            thumbnail(insert, ImGui::GetCursorScreenPos(), source.thumb_width);
        }

        // The widths from source_layout add up so that this button ends at the row's right edge,
        // unless the select was held at its minimum width.
        place(kDeleteWidth, kControlHeight);
        if (design::button("Видалити##delete-" + std::to_string(index), design::ButtonKind::Danger,
                           kDeleteWidth)
                .clicked)
            deleted = index;
    });
    return changed;
}

// Returns true when a source was taken, which body() passes on as a change to the settings.
// Choosing the built-in option counts even if it was already selected. The path is checked before
// anything is written, so a cancelled or refused choice leaves the insert as it was.
bool SettingsWindow::pick_source(Insert& insert, std::size_t option) {
    if (option == 0) {
        insert.builtin = true;  // the path stays for a later switch back
        return true;
    }
    // Modal: the frame waits; the engine goes on playing meanwhile.
    std::optional<std::filesystem::path> chosen = file_dialog_ ? file_dialog_->choose() : std::nullopt;
    // A cancelled dialog also leaves an earlier refusal message showing, because refused_name_ is
    // only updated for a chosen file.
    if (!chosen)
        return false;
    // settings.json holds UTF-8 text only: such a name could never be saved.
    refused_name_ = !velmora_core::text::is_valid_utf8(chosen->native());
    if (refused_name_)
        return false;
    insert.builtin = false;
    insert.path = std::move(*chosen);
    return true;
}

void SettingsWindow::thumbnail(const Insert& insert, ImVec2 at, float width) {
    // Stays empty for a built-in fragment that was not found and for an own-file insert without a
    // path; previews_ is asked all the same, and its state decides what is drawn.
    std::optional<std::filesystem::path> file;
    if (insert.builtin)
        file = builtin_path_ ? *builtin_path_ : std::nullopt;
    else if (!insert.path.empty())
        file = insert.path;
    const preview::Entry entry = previews_.entry(file);
    const ImVec2 size{width, thumb_height(width)};
    // Claims the box in the layout and moves the cursor, so the drawing below uses `at`, which the
    // caller read beforehand.
    ImGui::Dummy(size);

    ImDrawList& list = *ImGui::GetWindowDrawList();
    const design::Palette colours = design::current_palette();
    const ImVec2 end{at.x + size.x, at.y + size.y};
    // The texture is read only in the Ready state. Otherwise a plain filled box takes its place,
    // and the caption is added only after a failure, so a picture still on its way shows as an
    // empty box.
    if (entry.state == preview::Entry::State::Ready) {
        const auto [u0, v0, u1, v1] = thumbnail_crop(entry.texture->width, entry.texture->height);
        list.AddImageRounded(entry.texture->id, at, end, {u0, v0}, {u1, v1}, IM_COL32_WHITE, 10);
    } else {
        list.AddRectFilled(at, end, colours.separator, 10);
    }
    // Drawn after the picture or the fill so that the outline stays visible on top of either.
    list.AddRect(at, end, colours.border, 10, 0, 1);
    if (entry.state == preview::Entry::State::Failed) {
        design::layout("Немає кадру", design::ui_font(12, 400), colours.muted)
            .paint_at(list, {(at.x + end.x) / 2, (at.y + end.y) / 2}, design::kCenter);
    }
}

}  // namespace velmora::settings_ui
