#include "app/shell/keyboard.hpp"

#include <algorithm>

namespace velmora::app {
namespace {

using host::Key;
using host::KeyPress;

// How a rule matches modifiers. Plain: no command key (Shift and Alt may be
// held). Shift or Alt: that one held, no command key. Command: the command key,
// anything else allowed.
enum class Mods : std::uint8_t { Plain, Shift, Alt, Command };

bool matches(const KeyPress& press, Key key, Mods mods) {
    if (press.key != key)
        return false;
    switch (mods) {
        case Mods::Plain:
            return !press.mods.ctrl;
        case Mods::Shift:
            return press.mods.shift && !press.mods.ctrl;
        case Mods::Alt:
            return press.mods.alt && !press.mods.ctrl;
        case Mods::Command:
            return press.mods.ctrl;
    }
    return false;
}

// Takes every matching press out of `keys`; true when it took any.
bool take(std::vector<KeyPress>& keys, Key key, Mods mods) {
    auto kept =
        std::remove_if(keys.begin(), keys.end(), [&](const KeyPress& p) { return matches(p, key, mods); });
    bool took = kept != keys.end();
    keys.erase(kept, keys.end());
    return took;
}

}  // namespace

std::vector<KeyAction> read_shortcuts(std::vector<KeyPress>& keys, bool fullscreen, bool menu_present) {
    std::vector<KeyAction> actions;
    auto fire = [&](bool fired, KeyAction action) {
        if (fired)
            actions.push_back(action);
        return fired;
    };
    fire(take(keys, Key::Space, Mods::Plain), KeyAction::TogglePause);
    // Alt+← is read only when Shift+← took nothing, ← only when neither did.
    fire(take(keys, Key::Left, Mods::Shift) || take(keys, Key::Left, Mods::Alt), KeyAction::SeekBack30) ||
        fire(take(keys, Key::Left, Mods::Plain), KeyAction::SeekBack5);
    fire(take(keys, Key::Right, Mods::Shift) || take(keys, Key::Right, Mods::Alt),
         KeyAction::SeekForward30) ||
        fire(take(keys, Key::Right, Mods::Plain), KeyAction::SeekForward5);
    fire(take(keys, Key::Up, Mods::Plain), KeyAction::VolumeUp);
    fire(take(keys, Key::Down, Mods::Plain), KeyAction::VolumeDown);
    fire(take(keys, Key::M, Mods::Plain), KeyAction::ToggleMute);
    fire(take(keys, Key::F, Mods::Plain) || take(keys, Key::Return, Mods::Command),
         KeyAction::ToggleFullscreen);
    if (fullscreen)
        fire(take(keys, Key::Escape, Mods::Plain), KeyAction::LeaveFullscreen);
    if (!menu_present) {
        fire(take(keys, Key::O, Mods::Command), KeyAction::Open);
        fire(take(keys, Key::W, Mods::Command), KeyAction::Close);
        fire(take(keys, Key::Comma, Mods::Command), KeyAction::Settings);
        // No menu bar on this desktop carries Ctrl+Q, which the context menu shows.
        fire(take(keys, Key::Q, Mods::Command), KeyAction::Quit);
    }
    return actions;
}

}  // namespace velmora::app
