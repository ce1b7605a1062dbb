/*
 * Turns single SDL events into the values the shell's windows work with, keeping no state between
 * calls. The second window's take() first checks window_of against its own window's id, then
 * queues what typed_of returns until its next frame. Shortcuts and the paste letter go through the
 * same layout rule, while editing keys go by position alone. The modifier setter stands apart: it
 * writes to the current GUI context, so the caller selects that context first.
 */
#include "app/host/sdl_keys.hpp"

#include <imgui.h>

#include <string>
#include <utility>

namespace velmora::gui_host {
namespace {

// A layout without Latin letters (Ukrainian among them) keeps the shortcuts and
// Ctrl+V on the keys that carry those letters in the Latin layout: such a key
// is known by its position, any other by the character it gives.
bool is_key(const SDL_Keysym& pressed, SDL_Keycode latin, SDL_Scancode position) {
    // Keys that give no character, such as the arrows, carry SDLK_SCANCODE_MASK in their sym, so
    // they are above 0x80 yet still compare by sym. A Cyrillic 0x43C on the V key has no such bit
    // and matches by SDL_SCANCODE_V.
    const bool non_latin = pressed.sym >= 0x80 && !(pressed.sym & SDLK_SCANCODE_MASK);
    return non_latin ? pressed.scancode == position : pressed.sym == latin;
}

}  // namespace

Uint32 window_of(const SDL_Event& event) {
    // The event is a union, so the id is read from the member that fits its type.
    switch (event.type) {
        case SDL_WINDOWEVENT:
            return event.window.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return event.key.windowID;
        case SDL_TEXTEDITING:
            return event.edit.windowID;
        case SDL_TEXTINPUT:
            return event.text.windowID;
        case SDL_MOUSEMOTION:
            return event.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return event.button.windowID;
        case SDL_MOUSEWHEEL:
            return event.wheel.windowID;
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPBEGIN:
        case SDL_DROPCOMPLETE:
            return event.drop.windowID;
        default:
            // SDL numbers its windows from 1, so 0 matches no real window.
            return 0;
    }
}

host::KeyPress key_press_of(const SDL_KeyboardEvent& event) {
    using host::Key;
    // Both codes are needed, as is_key chooses between them for each press.
    struct Binding {
        SDL_Keycode sym;
        SDL_Scancode scancode;
        Key key;
    };
    static constexpr Binding bindings[] = {
        {SDLK_SPACE, SDL_SCANCODE_SPACE, Key::Space},
        {SDLK_LEFT, SDL_SCANCODE_LEFT, Key::Left},
        {SDLK_RIGHT, SDL_SCANCODE_RIGHT, Key::Right},
        {SDLK_UP, SDL_SCANCODE_UP, Key::Up},
        {SDLK_DOWN, SDL_SCANCODE_DOWN, Key::Down},
        {SDLK_RETURN, SDL_SCANCODE_RETURN, Key::Return},
        {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, Key::Return},
        {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, Key::Escape},
        {SDLK_m, SDL_SCANCODE_M, Key::M},
        {SDLK_f, SDL_SCANCODE_F, Key::F},
        {SDLK_o, SDL_SCANCODE_O, Key::O},
        {SDLK_w, SDL_SCANCODE_W, Key::W},
        {SDLK_q, SDL_SCANCODE_Q, Key::Q},
        {SDLK_COMMA, SDL_SCANCODE_COMMA, Key::Comma},
    };
    // An unbound key still returns its modifiers. Neither press or release nor auto-repeat is
    // looked at here, so the caller tells them apart.
    Key key = Key::Other;
    for (const Binding& b : bindings) {
        if (is_key(event.keysym, b.sym, b.scancode)) {
            key = b.key;
            break;
        }
    }
    const auto mod = event.keysym.mod;
    return {key, {(mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0}};
}

std::optional<host::Typed> typed_of(const SDL_Event& event) {
    if (event.type == SDL_TEXTINPUT)
        return host::TypedText{event.text.text};
    if (event.type != SDL_KEYDOWN)
        return std::nullopt;
    const SDL_Keysym& key = event.key.keysym;
    const bool shift = (key.mod & KMOD_SHIFT) != 0;
    const bool ctrl = (key.mod & KMOD_CTRL) != 0;
    // Further modifiers do not stop a paste: Ctrl+Shift+V counts too.
    if ((ctrl && is_key(key, SDLK_v, SDL_SCANCODE_V)) || (shift && key.scancode == SDL_SCANCODE_INSERT)) {
        std::string text;
        // SDL allocates this text and the caller must free it with SDL_free. A null result still
        // gives a paste, with empty text.
        if (char* clipboard = SDL_GetClipboardText()) {
            text = clipboard;
            SDL_free(clipboard);
        }
        return host::TypedPaste{std::move(text)};
    }
    using host::EditKey;
    // By position: these keys do not change with the layout or with Shift.
    struct Binding {
        SDL_Scancode scancode;
        EditKey key;
    };
    static constexpr Binding bindings[] = {
        {SDL_SCANCODE_UP, EditKey::Up},
        {SDL_SCANCODE_DOWN, EditKey::Down},
        {SDL_SCANCODE_LEFT, EditKey::Left},
        {SDL_SCANCODE_RIGHT, EditKey::Right},
        {SDL_SCANCODE_BACKSPACE, EditKey::Backspace},
        {SDL_SCANCODE_DELETE, EditKey::Delete},
        {SDL_SCANCODE_TAB, EditKey::Tab},
        {SDL_SCANCODE_RETURN, EditKey::Enter},
        {SDL_SCANCODE_KP_ENTER, EditKey::Enter},
        {SDL_SCANCODE_ESCAPE, EditKey::Escape},
    };
    for (const Binding& binding : bindings) {
        if (binding.scancode == key.scancode)
            return host::TypedKey{binding.key, shift, ctrl};
    }
    // Ordinary letters end here, since their characters come as SDL_TEXTINPUT; returning them here
    // as well would enter them twice.
    return std::nullopt;
}

void set_gui_modifiers(SDL_Keymod mods) {
    // Each flag is overwritten, so a modifier absent from `mods` is released.
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = (mods & KMOD_CTRL) != 0;
    io.KeyShift = (mods & KMOD_SHIFT) != 0;
    io.KeyAlt = (mods & KMOD_ALT) != 0;
    io.KeySuper = (mods & KMOD_GUI) != 0;
}

}  // namespace velmora::gui_host
