// SDL's keyboard as the shell's windows read it, in one place: which window an
// event belongs to, the frame loop's shortcut keys, what a key types into a
// text field, and the modifier keys the GUI contexts see. Main thread only.
#pragma once

#include <SDL.h>

#include <optional>

#include "app/host/frame_input.hpp"
#include "app/host/typed.hpp"

namespace velmora::gui_host {

// The window an event belongs to; 0 for events of no window.
Uint32 window_of(const SDL_Event& event);

// Maps one SDL key event to the frame loop's key, or Other.
host::KeyPress key_press_of(const SDL_KeyboardEvent& event);

// What a key press or text event types into a window, if anything: text,
// a paste (Ctrl+V, Shift+Insert), or a key a text field uses.
std::optional<host::Typed> typed_of(const SDL_Event& event);

// Gives the current GUI context `mods` as its modifier keys. SDL's GUI back end
// sets them at every key event from SDL's state at that moment, which moves on
// as SDL reads further events; the frame loop reads that state once a frame and
// hands it to both windows' contexts just before their frames start, so that no
// context sees its modifiers change inside a frame (Dear ImGui stops the
// program when they do) and both see the same keys held.
void set_gui_modifiers(SDL_Keymod mods);

}  // namespace velmora::gui_host
