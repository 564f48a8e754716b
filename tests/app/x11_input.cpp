/*
 * Finds windows by title and sends synthetic mouse and keyboard input through the X server, using
 * the XTest extension. Each public function opens its own display connection and closes it on
 * return, so no state is kept between calls. Events go to the display as a whole, so a caller can
 * turn window_origin's result into the screen position click_at needs.
 */
#include "x11_input.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace qb::test {

namespace {

struct DisplayHandle {
  Display* d = XOpenDisplay(nullptr);
  ~DisplayHandle() {
    if (d) XCloseDisplay(d);
  }
};

// Searches depth first, testing the window itself before its children, for an exact title. Returns
// 0 when none matches.
Window find_titled(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = title == name;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = find_titled(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

// The X server sees one event at a time; a short pause lets the toolkit take each in turn.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

}  // namespace

std::optional<std::pair<int, int>> window_origin(const std::string& title) {
  DisplayHandle x;
  if (!x.d) return std::nullopt;
  const Window root = DefaultRootWindow(x.d);
  const Window w = find_titled(x.d, root, title);
  if (!w) return std::nullopt;
  int rx = 0, ry = 0;
  Window child;
  // A window manager may put the window inside a frame, so its own position can be relative to
  // that. Translating its corner to the root gives screen coordinates: a frame at (100, 50) with
  // the window at (4, 24) inside gives (104, 74).
  if (!XTranslateCoordinates(x.d, w, root, 0, 0, &rx, &ry, &child)) return std::nullopt;
  return std::make_pair(rx, ry);
}

bool click_at(int x, int y) {
  DisplayHandle h;
  if (!h.d) return false;
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(h.d, &event_base, &error_base, &major, &minor)) return false;
  // Button events carry no position, so the pointer moves first. Screen -1 means the one the
  // pointer is on, and CurrentTime is 0, here a delay of none.
  XTestFakeMotionEvent(h.d, -1, x, y, CurrentTime);
  // Xlib buffers requests; without the flush the event could still be unsent during the pause.
  XFlush(h.d);
  settle();
  XTestFakeButtonEvent(h.d, 1, True, CurrentTime);
  XFlush(h.d);
  settle();
  XTestFakeButtonEvent(h.d, 1, False, CurrentTime);
  XFlush(h.d);
  settle();
  return true;
}

bool type_text(const std::string& text) {
  DisplayHandle h;
  if (!h.d) return false;
  for (char c : text) {
    // Letters and digits are their own keysym names, but a space is called "space".
    const std::string name = c == ' ' ? "space" : std::string(1, c);
    const KeyCode code = XKeysymToKeycode(h.d, XStringToKeysym(name.c_str()));
    // Characters before the one without a key have already been typed.
    if (!code) return false;
    XTestFakeKeyEvent(h.d, code, True, CurrentTime);
    XTestFakeKeyEvent(h.d, code, False, CurrentTime);
    XFlush(h.d);
    settle();
  }
  return true;
}

}  // namespace qb::test
