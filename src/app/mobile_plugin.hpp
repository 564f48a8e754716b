#pragma once
// The native plug-in in the Linux app: the plug-in object over its Linux platform, and its
// command side registered with the shell as "quillbeat-mobile".

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell.hpp"

typedef struct _GtkWindow GtkWindow;

namespace qb::mobile {

class MobilePluginHost;

struct MobilePlugin {
  std::shared_ptr<MobilePluginHost> host;  // the platform and the plug-in object
  std::shared_ptr<InvokeHandler> handler;  // the command side, as registered
};

struct MobilePluginOptions {
  bool has_window = false;
  std::string qq_web = "https://y.qq.com";  // QQ Music's web site, where the in-app login happens
  std::function<GtkWindow*()> parent;        // the app's window, for the login card
  // Stands in for the library's file chooser when set (window tests); answers false when
  // nothing can be picked, else calls `done` with the picked files or nothing (cancelled).
  std::function<bool(std::function<void(std::optional<std::vector<std::filesystem::path>>)> done)> pick_files;
};

// Builds the plug-in for the shell (with a window: MPRIS, the file chooser, the QQ Music login
// card and page events; headless: the same commands with nothing to show) and registers it.
// Keep the result alive while the shell runs. Page calls are answered from the GLib main loop.
MobilePlugin attach_mobile_plugin(Shell& shell, MobilePluginOptions options);

// The registrable domain of a web site's host: the last two labels of a name; an address or
// a one-label name as it is. Empty when the address has no host.
std::string qq_domain_of(const std::string& site_url);

}  // namespace qb::mobile
