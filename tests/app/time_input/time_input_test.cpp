// The time field: its editing rules as a table, and the widget in a headless
// GUI frame (writing back, focus arriving and leaving, the value over a day).
#include "app/time_input/time_input.hpp"

#include <imgui_internal.h>

#include <vector>

#include "app/design/headless.hpp"

namespace velmora::time_input {
namespace {

using host::EditKey;
using host::Typed;
using host::TypedKey;
using host::TypedPaste;
using host::TypedText;

// Shift is off unless a row asks for it, and the last field of TypedKey stays false, so the tests
// below vary only the key and Shift.
Typed key(EditKey k, bool shift = false) {
    return TypedKey{k, shift, false};
}

TEST(TimeEdit, each_event_changes_the_parts_as_the_rules_say) {
    // An Edit is written as the part being edited (0 hours, 1 minutes, 2 seconds), the three
    // values, and whether a first digit still waits for a second. Rows that do not leave the field
    // omit the exit and get None.
    struct Case {
        const char* what;
        Edit start;
        std::vector<Typed> events;
        Edit end;
        Exit exit = Exit::None;
    };
    const Edit nine = edit_of(9 * 3600);
    // A 2 can begin 20 to 23, so it waits; the 9 then makes 29, which is cut to 23, and the edit
    // moves to the minutes. A 5 can begin no two-digit hour, so it is taken as 05 and moves on at
    // once. After the seconds there is no part to move to, so "45" ends where it began.
    const Case cases[] = {
        {"2 then 9 in the hours is cut to 23",
         nine,
         {TypedText{"2"}, TypedText{"9"}},
         {1, {23, 0, 0}, false}},
        {"5 cannot start two-digit hours", nine, {TypedText{"5"}}, {1, {5, 0, 0}, false}},
        {"1 waits for a second digit", nine, {TypedText{"1"}}, {0, {1, 0, 0}, true}},
        {"7 cannot start two-digit minutes", {1, {9, 0, 0}, false}, {TypedText{"7"}}, {2, {9, 7, 0}, false}},
        {"digits on the seconds stay there",
         {2, {9, 0, 0}, false},
         {TypedText{"45"}},
         {2, {9, 0, 45}, false}},
        {"separators move on and drop the pending digit", nine, {TypedText{"1: .x"}}, {2, {1, 0, 0}, false}},
        {"other characters are ignored", nine, {TypedText{"a-é"}}, nine},
        {"up wraps the hours", {0, {23, 0, 0}, false}, {key(EditKey::Up)}, {0, {0, 0, 0}, false}},
        {"down wraps the seconds", {2, {9, 0, 0}, true}, {key(EditKey::Down)}, {2, {9, 0, 59}, false}},
        {"left and right stay inside",
         nine,
         {key(EditKey::Left), key(EditKey::Right), key(EditKey::Right), key(EditKey::Right)},
         {2, {9, 0, 0}, false}},
        {"backspace on a zero part moves left",
         {1, {9, 0, 0}, false},
         {key(EditKey::Backspace)},
         {0, {9, 0, 0}, false}},
        {"backspace clears a part and stays",
         {1, {9, 30, 0}, false},
         {key(EditKey::Backspace)},
         {1, {9, 0, 0}, false}},
        {"delete clears a pending zero", {1, {9, 0, 0}, true}, {key(EditKey::Delete)}, {1, {9, 0, 0}, false}},
        {"a pasted time replaces the parts",
         {1, {9, 0, 0}, true},
         {TypedPaste{" 9:05 "}},
         {1, {9, 5, 0}, false}},
        {"a paste that is no time changes nothing", nine, {TypedPaste{"noon"}}, nine},
        {"tab goes through the parts", nine, {key(EditKey::Tab), key(EditKey::Tab)}, {2, {9, 0, 0}, false}},
        {"tab from the seconds leaves forwards",
         {2, {9, 0, 0}, true},
         {key(EditKey::Tab)},
         {2, {9, 0, 0}, false},
         Exit::Next},
        {"shift+tab from the hours leaves backwards",
         {1, {9, 0, 0}, false},
         {key(EditKey::Tab, true), key(EditKey::Tab, true)},
         {0, {9, 0, 0}, false},
         Exit::Previous},
        {"events after a finish still apply",
         nine,
         {key(EditKey::Enter), TypedText{"2"}},
         {0, {2, 0, 0}, true},
         Exit::Finish},
        {"escape finishes", nine, {key(EditKey::Escape)}, nine, Exit::Finish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Edit edit = c.start;
        Exit exit = Exit::None;
        for (const Typed& event : c.events) {
            // Only a real exit is kept, so later events cannot wipe it out: Enter gives Finish,
            // the "2" after it gives None, and the row still expects Finish together with the
            // changed hours.
            if (Exit asked = apply(edit, event); asked != Exit::None)
                exit = asked;
        }
        EXPECT_EQ(edit, c.end);
        EXPECT_EQ(exit, c.exit);
    }
}

TEST(TimeEdit, a_value_over_a_day_is_taken_modulo_a_day) {
    // 90000 is one day of 86400 seconds and 3600 more, hence 01:00:00. Without a second argument
    // the edit starts on the hours.
    EXPECT_EQ(edit_of(90000), (Edit{0, {1, 0, 0}, false}));
    EXPECT_EQ(value_of(edit_of(90000)), 3600u);
    // 52259 is 14:30:59. The part the edit starts on must not affect the value read back.
    EXPECT_EQ(value_of(edit_of(52259, 2)), 52259u);
}

// A field between two buttons, as in an insert row: the toggle before it and
// the source select after it.
class TimeField : public design::testing::Headless {
protected:
    // The click on the hours is worked out from this point, while the clicks on the two buttons
    // use fixed points that must match the positions set in draw().
    const ImVec2 kField{20, 60};

    // Draws one frame, with `typed` as the input of that frame alone. Each call also renews the
    // response and the three ids, so a test reads them for the latest frame only.
    void draw(std::vector<Typed> typed = {}, design::testing::Mouse mouse = {}) {
        frame(
            [&] {
                ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);  // every widget is a tab stop
                tab_focus(typed);
                ImGui::SetCursorScreenPos({20, 20});
                // ImGui tabs through widgets in the order they are submitted, so this button has
                // to come before the field and the other one after it.
                before_id = design::button("before", design::ButtonKind::Normal, 60).id;
                ImGui::SetCursorScreenPos(kField);
                field_id = ImGui::GetID("insert-time");
                response = show(typed, field_id, value);
                ImGui::SetCursorScreenPos({20, 100});
                after_id = design::button("after", design::ButtonKind::Normal, 60).id;
                ImGui::PopItemFlag();
            },
            mouse);
    }
    // Press and release on the hours.
    void click_hours() {
        draw();  // the window exists, so the pointer can hover it
        // Press and release go in separate frames because ImGui finds a click from the change of
        // the button state between frames.
        draw({}, {{kField.x + 10, kField.y + 18}, true});
        draw({}, {{kField.x + 10, kField.y + 18}, false});
    }
    // The focused id is read from ImGui's internal context, which is why imgui_internal.h is
    // included.
    ImGuiID nav_id() const { return GImGui->NavId; }

    std::uint32_t value = 9 * 3600;
    design::Response response;
    ImGuiID before_id = 0, field_id = 0, after_id = 0;
};

TEST_F(TimeField, typed_digits_are_written_back_after_each_one) {
    click_hours();
    ASSERT_TRUE(response.focused);
    std::vector<std::uint32_t> written;
    for (const char* digit : {"1", "4", "3", "0", "5", "9"}) {
        draw({TypedText{digit}});
        EXPECT_TRUE(response.changed) << digit;
        written.push_back(value);
    }
    // Each digit gives a valid time at once: 01:00:00, 14:00:00, 14:03:00, 14:30:00, 14:30:05,
    // 14:30:59. The second digit of a part replaces its value by the two-digit one, and the next
    // digit goes to the next part.
    EXPECT_EQ(written, (std::vector<std::uint32_t>{3600, 50400, 50580, 52200, 52205, 52259}));
}

TEST_F(TimeField, a_value_over_a_day_is_written_back_once_focused) {
    value = 90000;
    draw();
    EXPECT_EQ(value, 90000u);  // unfocused: shown as 01:00:00, left alone
    EXPECT_FALSE(response.changed);
    // No digit is typed: gaining the focus is enough to bring 90000 down to 3600.
    click_hours();
    EXPECT_EQ(value, 3600u);
}

TEST_F(TimeField, enter_keeps_the_value_and_drops_the_focus) {
    click_hours();
    // All three events arrive in one frame, so the 12 must be written back in the same frame in
    // which Enter gives up the focus.
    draw({TypedText{"1"}, TypedText{"2"}, key(EditKey::Enter)});
    EXPECT_EQ(value, 12u * 3600);
    EXPECT_FALSE(response.focused);
    draw({TypedText{"3"}});  // no longer edited
    EXPECT_EQ(value, 12u * 3600);
    EXPECT_FALSE(response.focused);
}

TEST_F(TimeField, tab_from_the_seconds_moves_the_focus_to_the_next_widget) {
    click_hours();
    // Two Tabs go from the hours to the seconds, the 7 makes 09:00:07 and still waits for a second
    // digit, and the third Tab leaves the field without losing it.
    draw({key(EditKey::Tab), key(EditKey::Tab), TypedText{"7"}, key(EditKey::Tab)});
    EXPECT_EQ(value, 9u * 3600 + 7);
    EXPECT_FALSE(response.focused);
    EXPECT_TRUE(response.animating);  // the move needs the next frames at once
    // The focus may need a few frames to arrive. The limit of three lets the check below fail
    // instead of looping for ever.
    for (int i = 0; i < 3 && nav_id() != after_id; ++i)
        draw();
    EXPECT_EQ(nav_id(), after_id);
}

TEST_F(TimeField, shift_tab_from_the_hours_moves_the_focus_to_the_previous_widget) {
    click_hours();
    draw({key(EditKey::Tab, true)});
    EXPECT_FALSE(response.focused);
    for (int i = 0; i < 3 && nav_id() != before_id; ++i)
        draw();
    EXPECT_EQ(nav_id(), before_id);
}

TEST_F(TimeField, tabbing_into_the_field_starts_on_the_hours_or_backwards_on_the_seconds) {
    struct Case {
        const char* what;
        ImVec2 start;  // the widget clicked first
        bool shift;
        std::uint32_t after_digit;
    };
    // The digit shows which part was entered: a 2 on the hours gives 02:00:00, on the seconds
    // 09:00:02.
    const Case cases[] = {
        {"forwards from the widget before", {30, 30}, false, 2u * 3600},
        {"backwards from the widget after", {30, 110}, true, 9u * 3600 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first row leaves 02:00:00 behind, while the second expects the hours to be 9 again.
        value = 9 * 3600;
        draw();
        draw({}, {c.start, true});
        draw({}, {c.start, false});
        draw({key(EditKey::Tab, c.shift)});
        for (int i = 0; i < 3 && !response.focused; ++i)
            draw();
        ASSERT_TRUE(response.focused);
        draw({TypedText{"2"}});
        EXPECT_EQ(value, c.after_digit);
        draw({key(EditKey::Escape)});
    }
}

TEST_F(TimeField, a_click_elsewhere_ends_the_edit_and_a_new_focus_starts_from_the_value) {
    click_hours();
    draw({TypedText{"1"}});
    EXPECT_EQ(value, 3600u);
    draw({}, {{30, 110}, true});  // on the widget after
    draw({}, {{30, 110}, false});
    EXPECT_FALSE(response.focused);
    value = 20 * 3600;  // changed meanwhile, as by a reload
    click_hours();
    // Had the earlier 1 still been waiting, this 5 would have made 15 hours.
    draw({TypedText{"5"}});
    EXPECT_EQ(value, 5u * 3600);  // the pending "1" did not survive
}

}  // namespace
}  // namespace velmora::time_input
