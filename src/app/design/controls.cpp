/*
 * Draws immediate-mode controls into the current ImGui window and reports what the user did to
 * them in the same call. A control works out its id, has its rectangle from the layout cursor or
 * from the caller, runs the shared hit test on it, then paints from the palette, with the focus
 * ring last. No state lives in variables here: a toggle's position and a drag's flag sit in the
 * window's storage under keys hashed from the control's id, and ImGui tracks which popup is open.
 * An id must therefore stay the same from frame to frame, or motion, press and popup are lost.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/design/controls.hpp"

#include "app/design/fonts.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace velmora::design {
namespace {

constexpr float kControlHeight = 36;
// Added to the text width by select_fit_width and taken off again by select, so both must use this
// one value. The text starts 11 points in, which leaves 33 on the right for the chevron and its
// gap.
constexpr float kSelectChrome = 44;  // a select's width beside its text: the inset and the chevron

// Shared by the measuring and the painting of a select: with two different fonts, a field sized to
// fit could still cut its text.
FontId select_font() {
    return ui_font(14, 400);
}

// NavId alone is not enough, as it can stay on an item after a mouse click; the highlight flag
// limits the ring to keyboard use. The test for 0 matters because NavId is 0 when nothing is
// focused.
bool keyboard_focused(ImGuiID id) {
    const ImGuiContext& g = *GImGui;
    return id != 0 && g.NavId == id && !g.NavDisableHighlight;
}

// Filled by position, so the order must follow the fields of Response. `changed` and `animating`
// start false; toggle sets them afterwards.
Response response(ImGuiID id, const ImRect& box, bool clicked, bool hovered) {
    return {id, box.Min, box.Max, clicked, hovered, false, keyboard_focused(id), false};
}

// A fill with a 1-point outline inside its edge (ImGui's AddRect insets half a point).
void paint_box(ImDrawList& list, const ImRect& box, ImU32 fill, ImU32 outline, float radius) {
    list.AddRectFilled(box.Min, box.Max, fill, radius);
    list.AddRect(box.Min, box.Max, outline, radius, 0, 1.0f);
}

// The place of a control of `size` at the layout cursor, taken in the layout.
ImRect place(ImGuiWindow& window, ImVec2 size) {
    // The box is built before ItemSize, which moves the cursor on. This only reserves space: the
    // caller still has to register the item, through sense or ItemAdd.
    const ImRect box(window.DC.CursorPos, window.DC.CursorPos + size);
    ImGui::ItemSize(size);
    return box;
}

// The toggle's position from 0 (off) to 1 (on), moving at 1 / kToggleSeconds per
// second toward the bound value. Kept in the window's storage under the toggle's
// id with the frame it was last advanced in; a toggle not drawn in the previous
// frame starts settled, as there is no motion to continue.
float animated(ImGuiWindow& window, ImGuiID id, bool on) {
    const float target = on ? 1.0f : 0.0f;
    // Both keys are seeded with the toggle's id, so toggles in one window keep separate entries;
    // the length 0 tells ImHashStr that the string is zero-terminated.
    const ImGuiID value_key = ImHashStr("toggle-value", 0, id);
    const ImGuiID frame_key = ImHashStr("toggle-frame", 0, id);
    const int frame = ImGui::GetFrameCount();
    const int last = window.StateStorage.GetInt(frame_key, -1);
    float t = window.StateStorage.GetFloat(value_key, target);
    // At 60 frames a second a step is (1/60) / 0.12, about 0.14, so a full crossing takes 8
    // frames, the last one cut to the end value. When `last` equals `frame`, the toggle was
    // already advanced in this frame and keeps its value instead of moving twice.
    if (last == frame - 1) {
        const float step = ImGui::GetIO().DeltaTime / kToggleSeconds;
        t = on ? std::min(1.0f, t + step) : std::max(0.0f, t - step);
    } else if (last != frame) {
        t = target;
    }
    window.StateStorage.SetFloat(value_key, t);
    window.StateStorage.SetInt(frame_key, frame);
    return t;
}

std::uint8_t mix_channel(std::uint8_t off, std::uint8_t on, float t) {
    // The added 0.5 turns the truncating cast into rounding: 10 and 21 at t = 0.5 give 15.5, then
    // 16. At 255 the sum is 255.5, which the clamp brings back into range before the cast.
    const float v = off * (1 - t) + on * t + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

std::string_view shown_part(std::string_view label) {
    // "Save##2" shows as "Save", while the id is still hashed from the whole label. A label that
    // starts with "##" gives an empty text, which Galley::paint skips.
    const std::size_t hidden = label.find("##");
    return hidden == std::string_view::npos ? label : label.substr(0, hidden);
}

// The popup list of a select; the index of the row clicked, if any.
std::optional<std::size_t> select_popup(ImGuiID popup_id, const ImRect& field, const Palette& palette,
                                        std::string_view current,
                                        const std::array<std::string_view, 2>& options, float inner_width) {
    std::optional<std::size_t> chosen;
    ImGui::SetNextWindowPos(field.GetBL());
    // The 12 is kMenuMargin on both sides, so the rows get `inner_width` between the margins.
    if (begin_menu_popup(popup_id, palette, inner_width + 12, 10)) {
        ImGuiWindow& window = *ImGui::GetCurrentWindow();
        for (std::size_t i = 0; i < options.size(); ++i) {
            const float width = std::max(ImGui::GetContentRegionAvail().x, inner_width);
            const ImRect row = place(window, ImVec2(width, 30));
            // Rows are identified by index, so two options with the same text still have separate
            // ids.
            const Sensed sensed = sense(window.GetID(static_cast<int>(i)), row);
            if (!sensed.shown) {
                continue;
            }
            if (sensed.clicked) {
                // The loop goes on after a click, so the remaining rows are still laid out and
                // painted in this last frame and EndPopup is reached.
                chosen = i;
                ImGui::CloseCurrentPopup();
            }
            if (sensed.hovered) {
                window.DrawList->AddRectFilled(row.Min, row.Max, palette.accent_bg, 6);
            }
            const bool is_current = options[i] == current;
            const Galley text = layout(options[i], ui_font(14, is_current ? 600 : 400),
                                       is_current ? palette.accent_text : palette.text);
            text.paint_at(*window.DrawList, ImVec2(row.Min.x + 10, row.GetCenter().y), kLeftCenter);
        }
        ImGui::EndPopup();
    }
    return chosen;
}

}  // namespace

Sensed sense(ImGuiID id, const ImRect& rect, Senses senses) {
    Sensed sensed;
    // ImGui drops an active id that goes a frame without being kept alive, and a press or drag in
    // progress would end with it.
    ImGui::KeepAliveID(id);
    if (!ImGui::ItemAdd(rect, id)) {
        return sensed;
    }
    sensed.shown = true;
    const bool released_on = ImGui::ButtonBehavior(rect, id, &sensed.hovered, &sensed.held);
    // Plain clicks return before the storage is touched; only areas that sense drags keep a flag
    // there.
    if (senses == Senses::Clicks) {
        sensed.clicked = released_on;
        return sensed;
    }
    ImGuiStorage& memory = ImGui::GetCurrentWindow()->StateStorage;
    const ImGuiID key = ImHashStr("dragging", 0, id);
    const bool was = memory.GetBool(key);
    // Traced over one gesture: the press gives `was` and `is` false; passing the threshold makes
    // `is` true, so the drag starts; on release `held` is false, so `is` falls while `was` is
    // still true, which reports the stop and suppresses the click. Requiring `held` keeps out
    // drags that began on another item.
    const bool is = sensed.held && (was || ImGui::IsMouseDragging(ImGuiMouseButton_Left));
    memory.SetBool(key, is);
    sensed.drag_started = is && !was;
    sensed.dragged = is;
    sensed.drag_stopped = was && !is;
    sensed.clicked = released_on && !was;
    return sensed;
}

// `radius` belongs to corners 2 points outside the control, so callers pass their own corner
// radius plus 2: 12 for a button's 10, 11 for a select's 9. The stroke's path runs one point
// further out, hence the + 1 below.
void paint_focus_ring(ImDrawList& painter, ImVec2 min, ImVec2 max, float radius) {
    // The 2-point stroke spans 2..4 points outside the control, so its path runs at
    // 3; AddRect adds half a point inward, hence 3.5.
    constexpr float kOut = 3.5f;
    painter.AddRect(min - ImVec2(kOut, kOut), max + ImVec2(kOut, kOut), palette(Appearance::Dark).accent,
                    radius + 1, 0, 2.0f);
}

Response button(std::string_view label, ButtonKind kind, float width) {
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    if (window.SkipItems) {
        return {};
    }
    const ImGuiID id = window.GetID(label.data(), label.data() + label.size());
    const ImRect box = place(window, ImVec2(width, kControlHeight));
    const Sensed sensed = sense(id, box);
    // The space in the layout is already taken, so a clipped button does not shift what follows,
    // and the caller still gets its rectangle.
    if (!sensed.shown) {
        return response(id, box, false, false);
    }
    const bool hovered = sensed.hovered;
    const bool clicked = sensed.clicked;

    const Appearance appearance = current_appearance();
    const Palette colours = palette(appearance);
    Colour fill = colours.panel;
    Colour outline = colours.border;
    Colour label_colour = colours.text;
    if (kind == ButtonKind::Danger) {
        label_colour = colours.danger;
    } else if (kind == ButtonKind::Accent) {
        fill = colours.accent;
        outline = colours.accent;
        label_colour = kWhite;
    }
    // Shaded after the kind has chosen the fill, so an accent button's own colour is shaded too;
    // the outline stays as it was.
    if (hovered) {
        fill = hover_shade(fill, appearance);
    }
    ImDrawList& list = *window.DrawList;
    paint_box(list, box, fill, outline, 10);
    layout(shown_part(label), ui_font(14, 500), label_colour).paint_at(list, box.GetCenter(), kCenter);
    Response result = response(id, box, clicked, hovered);
    if (result.focused) {
        paint_focus_ring(list, box.Min, box.Max, 12);
    }
    return result;
}

Response plate_button(const Palette& palette, ImVec2 min, ImVec2 max, std::string_view label, Plate plate,
                      PlateIcon icon) {
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    if (window.SkipItems) {
        return {};
    }
    const ImGuiID id = window.GetID(label.data(), label.data() + label.size());
    const ImRect box(min, max);
    ImRect area = box;
    // Only the hit area is cut to the visible part. Painting and the returned rectangle use the
    // full box, so a half-scrolled plate keeps its label centred on the whole.
    area.ClipWithFull(window.ClipRect);
    const Sensed sensed = sense(id, area);
    if (!sensed.shown) {
        return response(id, box, false, false);
    }
    const bool hovered = sensed.hovered;
    const bool clicked = sensed.clicked;

    const bool primary = plate == Plate::Primary;
    Colour fill = primary ? palette.accent : palette.panel;
    const Colour outline = primary ? palette.accent : palette.border;
    const Colour label_colour = primary ? kWhite : palette.text;
    if (hovered) {
        fill = hover_shade(fill, Appearance::Dark);
    }
    ImDrawList& list = *window.DrawList;
    paint_box(list, box, fill, outline, std::round(0.28f * box.GetHeight()));

    const Galley text = layout(label, ui_font(14, 500), label_colour);
    const bool gear = icon == PlateIcon::Gear;
    // Gear and text are centred as one block. With a 70-point text in a box centred at x = 150,
    // the content is 100 wide and starts at 100: the gear is centred at 110 and the text runs from
    // 130 to 200.
    const float content_width = text.extent.x + (gear ? 30 : 0);
    const float x0 = box.GetCenter().x - content_width / 2;
    const float cy = box.GetCenter().y;
    if (gear) {
        paint_gear(list, label_colour, ImVec2(x0 + 10, cy), 18);
    }
    text.paint_at(list, ImVec2(x0 + (gear ? 30 : 0), cy), kLeftCenter);
    return response(id, box, clicked, hovered);  // focusable, but a plate paints no ring
}

Response toggle(bool& on) {
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    if (window.SkipItems) {
        return {};
    }
    // The bound bool must stay at one address between frames; a temporary copy would get a new id
    // and lose its motion, press and focus.
    const ImGuiID id = window.GetID(&on);
    const ImRect box = place(window, ImVec2(34, 20));
    const Sensed sensed = sense(id, box);
    if (!sensed.shown) {
        return response(id, box, false, false);
    }
    Response result = response(id, box, sensed.clicked, sensed.hovered);
    // Flipped before animated runs, so the knob already moves in the frame of the click.
    if (sensed.clicked) {
        on = !on;
        result.changed = true;
        ImGui::MarkItemEdited(id);
    }
    const float t = animated(window, id, on);
    // The position is cut to exactly 0 or 1 at its end, so this turns false by itself and the
    // caller stops asking for frames.
    result.animating = t > 0 && t < 1;

    const Palette colours = current_palette();
    const Colour off = colours.disabled;
    const Colour lit = colours.accent;
    const Colour track{mix_channel(off.r, lit.r, t), mix_channel(off.g, lit.g, t),
                       mix_channel(off.b, lit.b, t), 255};
    ImDrawList& list = *window.DrawList;
    list.AddRectFilled(box.Min, box.Max, track, 10);
    // The knob's centre stays 10 points from either end, a travel of 14 in the 34-point track; its
    // radius of 8 leaves a 2-point rim.
    const float knob_x = (box.Min.x + 10) * (1 - t) + (box.Max.x - 10) * t;
    list.AddCircleFilled(ImVec2(knob_x, box.GetCenter().y), 8, kWhite);
    if (result.focused) {
        paint_focus_ring(list, box.Min, box.Max, 12);
    }
    return result;
}

float select_fit_width(std::string_view current) {
    return layout(current, select_font(), 0).extent.x + kSelectChrome;
}

std::optional<std::size_t> select(std::string_view id_text, std::string_view current,
                                  const std::array<std::string_view, 2>& options, float width) {
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    if (window.SkipItems) {
        return std::nullopt;
    }
    const Appearance appearance = current_appearance();
    const Palette colours = palette(appearance);
    // The extra id level keeps a select apart from a button whose label is the same text. It must
    // be popped before the popup begins or other items take their ids.
    ImGui::PushID("select");
    const ImGuiID id = window.GetID(id_text.data(), id_text.data() + id_text.size());
    ImGui::PopID();
    const ImGuiID popup_id = ImHashStr("popup", 0, id);
    const ImRect box = place(window, ImVec2(width, kControlHeight));
    const Sensed sensed = sense(id, box);
    if (!sensed.shown) {
        return std::nullopt;
    }
    const bool hovered = sensed.hovered;
    // A click on the field while its popup is open never reaches the field: the press
    // outside the popup closes it first, so clicks alternate between open and closed.
    if (sensed.clicked && !ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) {
        ImGui::OpenPopupEx(popup_id);
    }

    ImDrawList& list = *window.DrawList;
    paint_box(list, box, hovered ? hover_shade(colours.panel, appearance) : colours.panel, colours.border, 9);
    const float cy = box.GetCenter().y;
    // In a field 200 wide the text gets 156 points, from 11 to 167, and the chevron starts at
    // 179.5.
    ellipsized(current, select_font(), colours.text, width - kSelectChrome)
        .paint_at(list, ImVec2(box.Min.x + 11, cy), kLeftCenter);
    const ImVec2 chevron[] = {
        {box.Max.x - 20.5f, cy - 2}, {box.Max.x - 16, cy + 2.5f}, {box.Max.x - 11.5f, cy - 2}};
    list.AddPolyline(chevron, 3, colours.text, ImDrawFlags_None, 1.6f);
    if (keyboard_focused(id)) {
        paint_focus_ring(list, box.Min, box.Max, 11);
    }

    // A popup opened by the click above already counts as open here, so its list appears in the
    // same frame.
    if (!ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) {
        return std::nullopt;
    }
    // Measured at weight 500, between the 400 and 600 that rows are drawn in. The 24 added below
    // covers the 10-point inset and leaves 14 on the right. For a field 200 wide with a widest
    // option of 100, max(124, 188) gives a popup as wide as the field; a widest of 220 makes it
    // 256.
    float widest = 0;
    for (const std::string_view option : options) {
        widest = std::max(widest, layout(option, ui_font(14, 500), colours.text).extent.x);
    }
    return select_popup(popup_id, box, colours, current, options, std::max(widest + 24, width - 12));
}

bool begin_menu_popup(ImGuiID id, const Palette& palette, float width, float radius) {
    ImGui::SetNextWindowSize(ImVec2(width, 0));  // the height fits the content
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImU32(palette.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, ImU32(palette.border));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, radius);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMenuMargin, kMenuMargin));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    // The frame is painted as the popup begins; its content keeps the usual style.
    const bool open = ImGui::BeginPopupEx(id, kFlags);
    // Popped whether or not the popup is open, and before returning, so callers never inherit the
    // frame's style. The counts must match the pushes above: three variables, two colours.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    return open;
}

void section_title(std::string_view text) {
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    if (window.SkipItems) {
        return;
    }
    const Galley caption = layout(text, ui_font(13, 600), current_palette().muted);
    const ImRect box = place(window, caption.extent);
    // Id 0 makes a caption that cannot be clicked or focused; the call serves as the clip test.
    if (ImGui::ItemAdd(box, 0)) {
        caption.paint(*window.DrawList, box.Min);
    }
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 8);
}

void paint_gear(ImDrawList& painter, ImU32 colour, ImVec2 centre, float size) {
    // A 24-unit grid centred on `centre`: eight teeth, each four of the 64 outline
    // steps at radius 9 then four at radius 7; the 65th point closes the outline.
    const float unit = size / 24;
    ImVec2 outline[65];
    for (int i = 0; i < 64; ++i) {
        const float angle = static_cast<float>(i) / 64 * 2 * std::numbers::pi_v<float>;
        const float radius = (i & 4) != 0 ? 7.0f : 9.0f;
        outline[i] = centre + ImVec2(std::cos(angle), std::sin(angle)) * (radius * unit);
    }
    outline[64] = outline[0];
    painter.AddPolyline(outline, 65, colour, ImDrawFlags_None, size / 12);
    // Each dot's radius is half the stroke's width, so it rounds the joints between segments. At
    // size 18 the stroke is 1.5 and the dots have radius 0.75.
    for (const ImVec2& point : outline) {
        painter.AddCircleFilled(point, size / 24, colour);
    }
    painter.AddCircle(centre, size / 8, colour, 0, size / 12);
}

}  // namespace velmora::design
