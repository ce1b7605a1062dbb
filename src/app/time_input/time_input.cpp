// The time field as a Dear ImGui widget. "Focus" is the toolkit's active id,
// as for its own text fields: the field keeps it from frame to frame, takes the
// Tab and arrow keys for itself while it holds it, and lets clicks reach the
// other widgets (a click elsewhere ends it). The toolkit's tabbing brings the
// focus in: the field is Inputable, so a Tab that lands on it activates it.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>

#include <cstdio>
#include <optional>

#include "app/design/fonts.hpp"
#include "app/design/palette.hpp"
#include "app/time_input/time_input.hpp"

namespace velmora::time_input {
namespace {

constexpr float kFontSize = 14;

// The stored Edit packed into one int: segment (2 bits), pending (1), hours
// (5), minutes (6), seconds (6); -1 when none is stored.
int pack(const Edit& edit) {
    return static_cast<int>(edit.segment | (edit.pending ? 1u << 2 : 0u) | edit.parts[0] << 3 |
                            edit.parts[1] << 8 | edit.parts[2] << 14);
}

Edit unpack(int packed) {
    const auto bits = static_cast<std::uint32_t>(packed);
    return {bits & 3u, {(bits >> 3) & 31u, (bits >> 8) & 63u, (bits >> 14) & 63u}, ((bits >> 2) & 1u) != 0};
}

ImGuiID edit_key(ImGuiID id) {
    return ImHashStr("time-edit", 0, id);
}

ImGuiID move_key(ImGuiID id) {
    return ImHashStr("time-move", 0, id);
}

std::optional<Edit> stored_edit(ImGuiStorage& memory, ImGuiID id) {
    const int packed = memory.GetInt(edit_key(id), -1);
    if (packed < 0)
        return std::nullopt;
    return unpack(packed);
}

// Where the three two-digit parts and the colons between them lie.
struct Geometry {
    ImVec2 origin;  // top left of the block of parts
    float digits = 0;
    float colon = 0;
    float height = 0;

    ImRect segment(std::size_t k) const {
        const float x = origin.x + static_cast<float>(k) * (digits + colon);
        return {ImVec2(x, origin.y), ImVec2(x + digits, origin.y + height)};
    }
    // The segment whose horizontal centre is nearest to x; a tie goes to the lower.
    std::size_t nearest(float x) const {
        std::size_t best = 0;
        for (std::size_t k = 1; k < 3; ++k) {
            if (std::abs(segment(k).GetCenter().x - x) < std::abs(segment(best).GetCenter().x - x))
                best = k;
        }
        return best;
    }
};

design::FontId mono() {
    return {kFontSize, std::string(design::kMono400)};
}

Geometry geometry_in(const ImRect& box) {
    const ImVec2 digits = design::layout("00", mono(), 0).extent;
    const float colon = design::layout(":", mono(), 0).extent.x;
    const ImVec2 block(3 * digits.x + 2 * colon, digits.y);
    return {box.GetCenter() - block * 0.5f, digits.x, colon, digits.y};
}

void paint(ImDrawList& list, const ImRect& box, const Geometry& geometry, const Edit& shown, bool focused) {
    const design::Palette colours = design::current_palette();
    list.AddRectFilled(box.Min, box.Max, colours.panel, 10);
    // The outline lies inside the edge; ImGui's AddRect already insets half a point.
    const float width = focused ? 1.5f : 1.0f;
    const ImVec2 inset((width - 1) / 2, (width - 1) / 2);
    list.AddRect(box.Min + inset, box.Max - inset, focused ? colours.accent : colours.border, 10, 0, width);

    for (std::size_t k = 0; k < 3; ++k) {
        const ImRect segment = geometry.segment(k);
        const bool current = focused && shown.segment == k;
        if (current) {
            list.AddRectFilled(segment.Min - ImVec2(3, 3), segment.Max + ImVec2(3, 3), colours.accent_bg, 5);
        }
        char digits[12];
        std::snprintf(digits, sizeof digits, "%02u", shown.parts[k]);
        design::layout(digits, mono(), current ? colours.accent_text : colours.text)
            .paint_at(list, segment.GetCenter(), design::kCenter);
        if (k < 2) {
            const ImVec2 between((segment.Max.x + geometry.segment(k + 1).Min.x) / 2, segment.GetCenter().y);
            design::layout(":", mono(), colours.muted).paint_at(list, between, design::kCenter);
        }
    }
}

// While the field holds the focus, the keys it edits with are its own: the
// toolkit neither navigates with them nor drops the focus on Escape.
void claim_keys() {
    ImGuiContext& g = *GImGui;
    g.ActiveIdUsingNavDirMask |=
        (1u << ImGuiDir_Left) | (1u << ImGuiDir_Right) | (1u << ImGuiDir_Up) | (1u << ImGuiDir_Down);
    g.ActiveIdUsingNavInputMask |= (1u << ImGuiNavInput_Cancel) | (1u << ImGuiNavInput_Activate);
    for (ImGuiKey key :
         {ImGuiKey_Tab, ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_UpArrow, ImGuiKey_DownArrow,
          ImGuiKey_Backspace, ImGuiKey_Delete, ImGuiKey_Enter, ImGuiKey_Escape, ImGuiKey_KeyPadEnter})
        g.ActiveIdUsingKeyInputMask |= 1ull << key;
    // A focused field is not a held button: the other widgets stay clickable.
    g.ActiveIdAllowOverlap = true;
}

}  // namespace

design::Response show(std::span<const host::Typed> typed, ImGuiID id, std::uint32_t& value) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    ImGuiStorage& memory = window.StateStorage;
    const std::uint32_t before = value;
    design::Response response;
    response.id = id;

    // 1. A focus move asked for in the previous frame goes to the toolkit now:
    // backwards to the widget before this one, forwards to the one after it.
    const int move = memory.GetInt(move_key(id), 0);
    if (move != 0) {
        memory.SetInt(move_key(id), 0);
        response.animating = true;  // the toolkit applies the move in the next frame
        if (move < 0)
            ImGui::SetKeyboardFocusHere(-1);
    }

    // 2. Space.
    const ImRect box(window.DC.CursorPos, window.DC.CursorPos + ImVec2(kWidth, kHeight));
    ImGui::ItemSize(box.GetSize());
    const bool visible = ImGui::ItemAdd(box, id, nullptr, ImGuiItemFlags_Inputable);
    if (move > 0)
        ImGui::SetKeyboardFocusHere(0);
    response.min = box.Min;
    response.max = box.Max;
    const bool hovered = visible && ImGui::ItemHoverable(box, id);
    response.hovered = hovered;
    const bool clicked = hovered && g.IO.MouseClicked[ImGuiMouseButton_Left];
    const bool tabbed_in = g.NavActivateInputId == id || g.NavActivateId == id ||
                           (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
    response.clicked = clicked;

    // 3, 4. State: the stored edit while focused; afresh when the focus arrives
    // (on the seconds when it comes backwards, by Shift+Tab).
    bool focused = g.ActiveId == id;
    const bool gains = (clicked || tabbed_in) && !focused;
    if (clicked || tabbed_in) {
        ImGui::SetActiveID(id, &window);
        ImGui::SetFocusID(id, &window);
        ImGui::FocusWindow(&window);
        focused = true;
    } else if (focused && g.IO.MouseClicked[ImGuiMouseButton_Left] && !hovered) {
        ImGui::ClearActiveID();  // a click elsewhere; the stored edit stays behind
        focused = false;
    }
    Edit edit = edit_of(value);
    if (gains) {
        const bool backwards = g.IO.KeyShift || (tabbed_in && g.NavTabbingDir < 0);
        edit = edit_of(value, backwards ? 2 : 0);
    } else if (focused) {
        edit = stored_edit(memory, id).value_or(edit);
    }

    // 5, 6. A click picks the segment nearest to the pointer.
    const Geometry geometry = geometry_in(box);
    if (clicked && ImGui::IsMousePosValid()) {
        edit.segment = geometry.nearest(g.IO.MousePos.x);
        edit.pending = false;
    }

    // 7. Every event of the frame, in order; the last exit asked for counts.
    Exit exit = Exit::None;
    if (focused) {
        claim_keys();
        ImGui::KeepAliveID(id);
        for (const host::Typed& event : typed) {
            if (Exit asked = apply(edit, event); asked != Exit::None)
                exit = asked;
        }
    }

    // 8. Writing back, every frame while focused.
    if (focused) {
        value = value_of(edit);
        switch (exit) {
            case Exit::None:
                memory.SetInt(edit_key(id), pack(edit));
                break;
            case Exit::Finish:
                memory.SetInt(edit_key(id), -1);
                if (g.ActiveId == id)
                    ImGui::ClearActiveID();
                break;
            case Exit::Next:
            case Exit::Previous:
                memory.SetInt(move_key(id), exit == Exit::Next ? 1 : -1);
                memory.SetInt(edit_key(id), -1);
                ImGui::ClearActiveID();
                g.NavDisableHighlight = false;  // the focus moves by keyboard: show where
                response.animating = true;
                break;
        }
    }
    response.focused = g.ActiveId == id;

    // 9. Change report.
    response.changed = value != before;
    if (response.changed)
        ImGui::MarkItemEdited(id);

    // 10. Painting.
    if (visible)
        paint(*window.DrawList, box, geometry, response.focused ? edit : edit_of(value), response.focused);
    return response;
}

void tab_focus(std::span<const host::Typed> typed) {
    ImGuiContext& g = *GImGui;
    if (g.ActiveId != 0)
        return;                     // a field, or a widget held by the pointer, has the keys
    std::optional<bool> backwards;  // the frame's last Tab counts
    for (const host::Typed& event : typed) {
        const auto* key = std::get_if<host::TypedKey>(&event);
        if (key != nullptr && key->key == host::EditKey::Tab && !key->ctrl)
            backwards = key->shift;
    }
    if (!backwards)
        return;
    ImGuiWindow* window = g.CurrentWindow;
    if (g.NavWindow != window)
        ImGui::FocusWindow(window);
    g.NavDisableHighlight = false;
    // As the toolkit's own tabbing does, with the direction stated: forwards
    // from the focused widget, or from the top when none has the focus.
    ImGui::NavMoveRequestSubmit(ImGuiDir_None, *backwards ? ImGuiDir_Up : ImGuiDir_Down,
                                ImGuiNavMoveFlags_Tabbing,
                                ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
    g.NavTabbingDir = *backwards ? -1 : (g.NavId != 0 ? 1 : 0);
    g.NavTabbingResultFirst.Clear();
    g.NavTabbingCounter = -1;
}

}  // namespace velmora::time_input
