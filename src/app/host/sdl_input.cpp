/*
 * Sorts SDL events into the main window's frame input and picks the native presses that go with a
 * frame. Each event passes gather's filters in order: wakes, the second window, then windows that
 * are not the main one. What remains goes to the GUI back end and the window move before the
 * switch records it. Presses held back by presses_for_frame stay in the caller's list until a
 * later call.
 */
#include "app/host/sdl_input.hpp"

#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "app/host/keyboard_focus.hpp"
#include "app/host/sdl_keys.hpp"

namespace velmora::gui_host {
namespace {

struct SdlFree {
    void operator()(char* text) const { SDL_free(text); }
};

// The text SDL made for a dropped file or text, which whoever takes the event
// must free; null for every other event.
std::unique_ptr<char, SdlFree> dropped_text_of(const SDL_Event& event) {
    const bool dropped = event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT;
    return std::unique_ptr<char, SdlFree>(dropped ? event.drop.file : nullptr);
}

}  // namespace

void gather(SDL_Window* window, float units_per_point, Uint32 wake_type, WindowMove& move,
            SdlSecondWindow& second, const SDL_Event& event, Gathered& into) {
    // Freed as this returns, whichever window the drop was on.
    const auto dropped_text = dropped_text_of(event);
    // A wake is not input, so it must leave before input_seen is set.
    if (event.type == wake_type)
        return;
    into.input_seen = true;
    // Where no window manager does it, a press on a window gives it the keyboard.
    if (event.type == SDL_MOUSEBUTTONDOWN)
        give_keyboard(SDL_GetWindowFromID(event.button.windowID));
    // An event the second window takes ends here, though it has already counted as input and may
    // have moved the keyboard focus.
    if (second.take(event))
        return;
    // Of a window closed or hidden: no one's (the GUI's back end takes any window's).
    if (const Uint32 id = window_of(event); id != 0 && id != SDL_GetWindowID(window))
        return;
    // Typed text needs the main window's own id; an id of 0, which the check above lets through,
    // is not enough.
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
            // SDL may also send SDL_QUIT when the last window closes; both set the same flag, so
            // the request counts once.
            if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                into.close_requested = true;
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                event.window.event == SDL_WINDOWEVENT_SHOWN || event.window.event == SDL_WINDOWEVENT_RESTORED)
                into.repaint_window = true;
            break;
        case SDL_DROPFILE:
            // A drop that names no window has id 0 and is accepted as the main window's. The path
            // is copied here, before the text is freed on return.
            if (dropped_text && (event.drop.windowID == 0 || event.drop.windowID == SDL_GetWindowID(window)))
                into.input.dropped.emplace_back(dropped_text.get());
            break;
        case SDL_KEYDOWN:
            if (event.key.windowID == SDL_GetWindowID(window))
                into.input.keys.push_back(key_press_of(event.key));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // Positions arrive in window units and are stored in points: x 300 at 1.5 units per
            // point becomes 200.
            if (event.button.button == SDL_BUTTON_LEFT && event.button.windowID == SDL_GetWindowID(window))
                into.input.buttons.push_back({event.type == SDL_MOUSEBUTTONDOWN,
                                              static_cast<float>(event.button.x) / units_per_point,
                                              static_cast<float>(event.button.y) / units_per_point});
            break;
        default:
            break;
    }
}

std::vector<appkit_input::Press> presses_for_frame(std::vector<appkit_input::Press>& waiting,
                                                   std::size_t held) {
    // Presses left from earlier calls go ahead of those just taken from the queue, which keeps the
    // oldest first.
    auto presses = std::exchange(waiting, {});
    auto taken = appkit_input::QUEUE.take();
    presses.insert(presses.end(), taken.begin(), taken.end());
    // The newest `held` presses wait: with two waiting, one taken and one held, the first two are
    // returned. The cap keeps the iterator from passing the beginning when more are held than
    // exist.
    const auto first_held = presses.end() - static_cast<std::ptrdiff_t>(std::min(held, presses.size()));
    // The held presses are copied out before the erase destroys them.
    waiting.assign(first_held, presses.end());
    presses.erase(first_held, presses.end());
    return presses;
}

}  // namespace velmora::gui_host
