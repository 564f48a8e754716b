#pragma once
// Kept apart: Xlib's macros clash with ordinary C++ names.

#include <string>
#include <vector>

namespace qb::test {

// The titles of the top-level windows on $DISPLAY (empty when it cannot be opened).
std::vector<std::string> top_level_window_titles();

// Saves what the display shows in the rectangle at the top left as a PNG (the window shell's
// window sits there on a display without a window manager); false when it cannot.
bool save_screen_png(const std::string& file, int width, int height);

}  // namespace qb::test
