#pragma once
// A person's input on $DISPLAY through the XTest extension: the X server delivers it as it
// delivers a real mouse and keyboard. Kept apart: Xlib's macros clash with ordinary C++ names.

#include <optional>
#include <string>
#include <utility>

namespace qb::test {

// Where the top-level window with this title sits on the screen (its top-left corner).
std::optional<std::pair<int, int>> window_origin(const std::string& title);

// Moves the pointer to (x, y) on the screen and clicks the left button there.
bool click_at(int x, int y);

// Types ASCII text (letters, digits, space) key by key.
bool type_text(const std::string& text);

}  // namespace qb::test
