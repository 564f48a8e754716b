/*
 * Looks at the X display from the outside for tests: one function lists the names of the root
 * window's direct children, the other copies a rectangle of the root window into a PNG. Each opens
 * its own connection to $DISPLAY and closes it before returning, so they share no state and need
 * no order of calls.
 */
#include "x11_windows.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

namespace qb::test {

std::vector<std::string> top_level_window_titles() {
  std::vector<std::string> out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      char* name = nullptr;
      if (XFetchName(d, children[i], &name) && name) {
        out.emplace_back(name);
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return out;
}

bool save_screen_png(const std::string& file, int width, int height) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, width, height, AllPlanes, ZPixmap);
  bool saved = false;
  if (image) {
    std::vector<guchar> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        guchar* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        // The fixed shifts fit a visual with masks 0xff0000, 0xff00 and 0xff: pixel 0x336699 gives
        // 0x33, 0x66, 0x99.
        out[0] = (p & image->red_mask) >> 16;
        out[1] = (p & image->green_mask) >> 8;
        out[2] = p & image->blue_mask;
      }
    }
    XDestroyImage(image);
    // The pixbuf borrows the bytes of rgb, so it has to be saved and released before the vector
    // goes.
    GdkPixbuf* pixels =
        gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr);
    saved = gdk_pixbuf_save(pixels, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixels);
  }
  XCloseDisplay(d);
  return saved;
}

}  // namespace qb::test
