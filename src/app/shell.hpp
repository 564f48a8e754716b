#pragma once
// The application shell as the entry sees it. On iOS this is the platform's window and web
// view; on Linux it is our own small layer (WebKitShell with a display, HeadlessShell
// without), and tests use a double.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command_router.hpp"
#include "invoke.hpp"

namespace qb::mobile {

class Window {
 public:
  virtual ~Window() = default;
  // Loads the page address in the window's web view.
  virtual std::expected<void, std::string> navigate(const std::string& url) = 0;
};

class Shell;
using SetupHook = std::function<std::expected<void, std::string>(Shell&)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // The app's data folder (not created here).
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() = 0;
  // A path relative to the resource folder, made absolute.
  virtual std::expected<std::filesystem::path, std::string> resolve_resource(std::string_view relative) = 0;
  // The window with that label, or nothing.
  virtual Window* window(std::string_view label) = 0;
  // The one set-up step, called once by run() when the shell is ready.
  virtual void set_setup(SetupHook hook) = 0;
  // The event loop; answers the process exit status when the app ends.
  virtual int run() = 0;

  // The command side of a plug-in: granted page calls of "plugin:<name>|<command>" reach
  // handler->invoke(command, …). Register before run().
  void register_plugin(std::string name, std::shared_ptr<InvokeHandler> handler) {
    commands_.register_plugin(std::move(name), std::move(handler));
  }
  // Dispatches window.dispatchEvent(new CustomEvent(name, {detail})) in the page of window
  // "main" when that page is the app's own. Callable from any thread; without a page (headless)
  // the event is dropped. `name` is one of the plug-in's event names ([A-Za-z0-9:._-]).
  virtual void emit_event(std::string name, std::string detail_json) {
    (void)name;
    (void)detail_json;
  }
  CommandRouter& commands() { return commands_; }

 protected:
  CommandRouter commands_;
};

}  // namespace qb::mobile
