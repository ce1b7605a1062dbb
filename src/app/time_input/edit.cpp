// The time field's editing rules, apart from the GUI: what each typed event
// does to the parts being edited.
#include <algorithm>

#include "app/time_input/time_input.hpp"
#include "core/schedule/due.hpp"

namespace velmora::time_input {
namespace {

using host::EditKey;

// Stops at 2, the seconds, so typing on past the end stays in the last part.
void next_segment(Edit& edit) {
    edit.segment = std::min<std::size_t>(edit.segment + 1, 2);
}

void previous_segment(Edit& edit) {
    if (edit.segment > 0)
        --edit.segment;
}

// `pending` means that the current part holds a first digit and waits for a second. With an hour
// limit of 23, typing 2 sets the part to 2 and leaves it pending, since 20 is within the limit; a
// 7 then makes 27, which is cut to 23, and editing moves on to the minutes.
void type_digit(Edit& edit, std::uint32_t digit) {
    std::uint32_t& part = edit.parts[edit.segment];
    const std::uint32_t limit = PART_LIMITS[edit.segment];
    if (edit.pending) {
        part = std::min(part * 10 + digit, limit);
        edit.pending = false;
        next_segment(edit);
        return;
    }
    // The first digit replaces the part's old value instead of being added to it.
    part = std::min(digit, limit);
    // A digit that cannot start a two-digit part (3 to 9 for hours, 6 to 9 for
    // minutes and seconds) completes it at once.
    if (digit * 10 <= limit)
        edit.pending = true;
    else
        next_segment(edit);
}

void type_text(Edit& edit, const std::string& text) {
    // Bytes of multi-byte characters are neither digits nor separators.
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            type_digit(edit, static_cast<std::uint32_t>(c - '0'));
        } else if (c == ' ' || c == '.' || c == ':') {
            // A separator closes a part after a single digit: "1:" typed in the hours leaves 1
            // there and moves to the minutes. Whenever the segment changes `pending` has to be
            // cleared, or the next digit would be joined to the value of another part.
            edit.pending = false;
            next_segment(edit);
        }
    }
}

Exit press(Edit& edit, const host::TypedKey& key) {
    // Bound to the segment as it is before the key acts; the cases that move do not use it
    // afterwards.
    std::uint32_t& part = edit.parts[edit.segment];
    const std::uint32_t limit = PART_LIMITS[edit.segment];
    switch (key.key) {
        case EditKey::Up:
            // Wraps within the part and carries nothing over: one step up from 59 minutes gives 0
            // and leaves the hours alone.
            part = part >= limit ? 0 : part + 1;
            edit.pending = false;
            break;
        case EditKey::Down:
            part = part == 0 ? limit : part - 1;
            edit.pending = false;
            break;
        case EditKey::Left:
            previous_segment(edit);
            edit.pending = false;
            break;
        case EditKey::Right:
            next_segment(edit);
            edit.pending = false;
            break;
        case EditKey::Backspace:
        case EditKey::Delete:
            // The first press clears the part, and a press on a part already at 0 steps back. A 0
            // just typed is still pending, so that press only drops the pending state and stays.
            if (edit.pending || part != 0) {
                part = 0;
                edit.pending = false;
            } else {
                previous_segment(edit);
            }
            break;
        case EditKey::Tab:
            // Cleared before the early returns below, so a half-typed part is closed even when Tab
            // leaves the field.
            edit.pending = false;
            if (key.shift) {
                if (edit.segment == 0)
                    return Exit::Previous;
                previous_segment(edit);
            } else {
                if (edit.segment == 2)
                    return Exit::Next;
                next_segment(edit);
            }
            break;
        case EditKey::Enter:
        // Both keys end the editing alike, and the parts keep what was typed so far.
        case EditKey::Escape:
            return Exit::Finish;
        case EditKey::Other:
            break;
    }
    return Exit::None;
}

}  // namespace

Edit edit_of(std::uint32_t value, std::size_t segment) {
    // Values of a day or more wrap round: 90,000 becomes 3,600, which is 1:00:00. A plain 3,725
    // splits into 1, 2 and 5.
    const std::uint32_t t = value % 86400;
    return {segment, {t / 3600, (t / 60) % 60, t % 60}, false};
}

std::uint32_t value_of(const Edit& edit) {
    // The inverse of edit_of for times within one day: 1, 2 and 5 give 3,725 again.
    return edit.parts[0] * 3600 + edit.parts[1] * 60 + edit.parts[2];
}

Exit apply(Edit& edit, const host::Typed& event) {
    if (const auto* text = std::get_if<host::TypedText>(&event)) {
        type_text(edit, text->text);
    } else if (const auto* paste = std::get_if<host::TypedPaste>(&event)) {
        // A paste counts only as a complete time; text that does not parse leaves the parts and
        // `pending` as they were.
        if (auto time = velmora_core::schedule::parse_time(paste->text)) {
            // Only the parts are taken over, so the segment being edited stays the same.
            edit.parts = edit_of(*time).parts;
            edit.pending = false;
        }
    } else if (const auto* key = std::get_if<host::TypedKey>(&event)) {
        return press(edit, *key);
    }
    return Exit::None;
}

}  // namespace velmora::time_input
