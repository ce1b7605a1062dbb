// The main window's SDL events as the frame loop's input: what one frame's
// events add to its FrameInput, key presses as the loop's keys, and the click
// monitor's presses paired with the button events of the same frame.
// Main thread only.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <vector>

#include "app/host/frame_input.hpp"
#include "app/host/second_window_sdl.hpp"
#include "app/host/window_move.hpp"
#include "kit/input/press_queue.hpp"

namespace velmora::gui_host {

// Events gathered between two frames.
struct Gathered {
    host::FrameInput input;
    bool close_requested = false;
    bool input_seen = false;      // anything but a wake: the GUI settles in a second frame
    bool repaint_window = false;  // the window's content was lost or its size changed
};

// Adds one event to `into`: the second window's events go to it, the rest to
// the GUI, the window move and the frame's input. Wakes (`wake_type`) add nothing.
// It takes the event's dropped file or text, on any window, and frees it.
// `units_per_point`: SDL's window units (pixels on X11) in a point.
void gather(SDL_Window* window, float units_per_point, Uint32 wake_type, WindowMove& move,
            SdlSecondWindow& second, const SDL_Event& event, Gathered& into);

// The presses the click monitor queued, less the newest `held`: the click monitor
// stamps a press when SDL queues it, but the batcher may hold its event for the
// next frame, and the click interpretation pairs a frame's presses with the
// button events of that frame. Those presses wait in `waiting` with their events.
std::vector<appkit_input::Press> presses_for_frame(std::vector<appkit_input::Press>& waiting,
                                                   std::size_t held);

}  // namespace velmora::gui_host
