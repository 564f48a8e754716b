#include "window_launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace qb::mobile {

bool display_named() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    if (const char* v = std::getenv(name); v && *v) return true;
  }
  return false;
}

void exec_window_binary(const std::filesystem::path& binary_dir, char** argv) {
  const std::filesystem::path window = binary_dir / kWindowBinaryName;
  ::execv(window.c_str(), argv);
  // Not built (no WebKitGTK here): headless, as such a build always was.
  if (errno == ENOENT) return;
  std::cerr << "Quillbeat: cannot start the window (" << std::strerror(errno) << "); running without a window"
            << std::endl;
}

}  // namespace qb::mobile
