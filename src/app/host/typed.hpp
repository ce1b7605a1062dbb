// What the user typed into one window during a frame, in the order it came:
// text, pastes and presses of the keys a text field uses. Unlike the GUI
// toolkit's key state, nothing is lost when a key goes down and up between two
// frames. The shell fills it from its events; tests fill it by hand.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace velmora::host {

// The keys text fields react to; everything else is Other.
enum class EditKey : std::uint8_t { Up, Down, Left, Right, Backspace, Delete, Tab, Enter, Escape, Other };

// Characters as the keyboard layout produced them, UTF-8.
struct TypedText {
    std::string text;
    friend bool operator==(const TypedText&, const TypedText&) = default;
};

// The clipboard's text, pasted (Ctrl+V or Shift+Insert).
struct TypedPaste {
    std::string text;
    friend bool operator==(const TypedPaste&, const TypedPaste&) = default;
};

// One press of a key, auto-repeats included; releases are not reported.
struct TypedKey {
    EditKey key = EditKey::Other;
    bool shift = false;
    bool ctrl = false;
    friend bool operator==(const TypedKey&, const TypedKey&) = default;
};

using Typed = std::variant<TypedText, TypedPaste, TypedKey>;

}  // namespace velmora::host
