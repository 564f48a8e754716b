#pragma once
// The window lives in its own binary, `quillbeat-window`, next to `quillbeat`: the server
// without a window then never loads GTK and WebKitGTK (a few hundred shared libraries and most
// of the start-up time and memory). `quillbeat` hands a run that wants a window to it.

#include <filesystem>

namespace qb::mobile {

inline constexpr const char* kWindowBinaryName = "quillbeat-window";

// Whether the environment names a display ($WAYLAND_DISPLAY or $DISPLAY).
bool display_named();

// Replaces this process with the window binary in `binary_dir`, with the same arguments and
// environment (the process id stays, so signals and waiting parents see one program). Returns
// only when that binary cannot be run; a build without the window has none, and the caller
// goes on headless.
void exec_window_binary(const std::filesystem::path& binary_dir, char** argv);

}  // namespace qb::mobile
