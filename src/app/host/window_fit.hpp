// Where a window goes on the screen: its size shrunk to the usable area of the
// display it goes on (the screen less its panels) and its place inside it.
// Pure functions in the screen's units, whatever scale made the sizes.
#pragma once

namespace velmora::host {

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    int x = 0;  // the top-left corner
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The smallest size a window may take inside `usable`: its own minimum where
// the area holds it, else the area, so that the window still fits.
Size minimum_inside(Size minimum, Rect usable);

// A window opening `wanted` in size: no larger than `usable` nor smaller than
// minimum_inside, centred in `usable`.
Rect fit_inside(Size wanted, Size minimum, Rect usable);

// A window at `wanted.x`, `wanted.y` taking the size of `wanted`: sized as by
// fit_inside and moved no further than it takes to lie inside `usable`.
Rect keep_inside(Rect wanted, Size minimum, Rect usable);

}  // namespace velmora::host
