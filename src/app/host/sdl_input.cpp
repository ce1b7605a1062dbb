#include "app/host/sdl_input.hpp"

#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace velmora::gui_host {

void gather(SDL_Window* window, Uint32 wake_type, WindowMove& move, SdlSecondWindow& second,
            const SDL_Event& event, Gathered& into) {
    if (event.type == wake_type)
        return;
    into.input_seen = true;
    if (second.take(event))
        return;
    if (auto typed = typed_of(event); typed && window_of(event) == SDL_GetWindowID(window))
        into.input.typed.push_back(std::move(*typed));
    ImGui_ImplSDL2_ProcessEvent(&event);
    move.on_event(window, event);
    switch (event.type) {
        case SDL_QUIT:
            into.close_requested = true;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.windowID != SDL_GetWindowID(window))
                break;
            if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                into.close_requested = true;
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                event.window.event == SDL_WINDOWEVENT_SHOWN || event.window.event == SDL_WINDOWEVENT_RESTORED)
                into.repaint_window = true;
            break;
        case SDL_DROPFILE:
            if (event.drop.file != nullptr &&
                (event.drop.windowID == 0 || event.drop.windowID == SDL_GetWindowID(window))) {
                into.input.dropped.emplace_back(event.drop.file);
            }
            SDL_free(event.drop.file);
            break;
        case SDL_KEYDOWN:
            if (event.key.windowID == SDL_GetWindowID(window))
                into.input.keys.push_back(key_press_of(event.key));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT && event.button.windowID == SDL_GetWindowID(window))
                into.input.buttons.push_back({event.type == SDL_MOUSEBUTTONDOWN,
                                              static_cast<float>(event.button.x),
                                              static_cast<float>(event.button.y)});
            break;
        default:
            break;
    }
}

std::vector<appkit_input::Press> presses_for_frame(std::vector<appkit_input::Press>& waiting,
                                                   std::size_t held) {
    auto presses = std::exchange(waiting, {});
    auto taken = appkit_input::QUEUE.take();
    presses.insert(presses.end(), taken.begin(), taken.end());
    const auto first_held = presses.end() - static_cast<std::ptrdiff_t>(std::min(held, presses.size()));
    waiting.assign(first_held, presses.end());
    presses.erase(first_held, presses.end());
    return presses;
}

host::KeyPress key_press_of(const SDL_KeyboardEvent& event) {
    using host::Key;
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
    const SDL_Keycode sym = event.keysym.sym;
    // A layout without Latin letters (Ukrainian among them) keeps the shortcuts
    // on the keys that carry those letters in the Latin layout.
    const bool non_latin = sym >= 0x80 && !(sym & SDLK_SCANCODE_MASK);
    Key key = Key::Other;
    for (const Binding& b : bindings) {
        if (non_latin ? b.scancode == event.keysym.scancode : b.sym == sym) {
            key = b.key;
            break;
        }
    }
    auto mod = event.keysym.mod;
    return {key, {(mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0}};
}

}  // namespace velmora::gui_host
