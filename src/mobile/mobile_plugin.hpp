#pragma once
// The native plug-in in the Linux app: the plug-in object over its Linux platform, and its
// command side registered with the shell as "quillbeat-mobile".

#include <memory>

#include "shell.hpp"

namespace qb::mobile {

class MobilePluginHost;

struct MobilePlugin {
  std::shared_ptr<MobilePluginHost> host;  // the platform and the plug-in object
  std::shared_ptr<InvokeHandler> handler;  // the command side, as registered
};

// Builds the plug-in for the shell (with a window: MPRIS, the file chooser and page events;
// headless: the same commands with nothing to show) and registers it. Keep the result alive
// while the shell runs. Page calls are answered from the GLib main loop.
MobilePlugin attach_mobile_plugin(Shell& shell, bool has_window);

}  // namespace qb::mobile
