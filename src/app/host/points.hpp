// Points and pixels: the desktop decides how many pixels a point covers, and
// every size the application lays out stays in points. The shell reads the
// desktop's scale once at start and converts at its edge only: window sizes it
// hands SDL and the pointer and window sizes SDL hands back.
#pragma once

#include <SDL.h>

#include <string_view>

namespace velmora::gui_host {

// Pixels per point from what the desktop says: "Xft.dpi" / 96 from the X
// resources text (the RESOURCE_MANAGER property, "name:\tvalue" lines, the last
// entry winning), else `gdk_scale` (the GDK_SCALE variable; null when unset),
// integer or fractional, else 1. A value that is not a positive number is not
// said; one that is said is held to 0.5..4.
float pixels_per_point(std::string_view x_resources, const char* gdk_scale);

// The desktop's pixels per point: reads the X server's resources (a short
// connection of its own; none without an X display) and the environment.
// Main thread only, before SDL starts.
float desktop_pixels_per_point();

// The SDL window units of `points` (pixels on X11), whole.
int window_units(float points, float units_per_point);

// Lays the current GUI context out in points over `window`, whose sizes SDL
// gives in units of which `units_per_point` make a point: its display size and
// pointer in points, its framebuffer scale from points to drawable pixels.
// Called after the SDL back end's new frame, before the context's frame starts.
void lay_gui_in_points(SDL_Window* window, float units_per_point);

}  // namespace velmora::gui_host
