#pragma once
// The Linux shell with a display: a GTK window "main" with a WebKitGTK web view that shows
// the bundled index page, then the local server's page. Page calls arrive through the bridge
// (bridge.hpp) and are checked and dispatched by the shell's CommandRouter; answers and events
// go back as scripts. Closing the window ends run() with status 0.

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "app_config.hpp"
#include "linux_shell.hpp"

typedef struct _GtkWindow GtkWindow;

namespace qb::mobile {

class WebKitShell final : public LinuxShell {
 public:
  WebKitShell(ShellOptions options, const AppConfig& config);
  ~WebKitShell() override;

  // Initialises GTK on the display named by the environment; false when it cannot be opened.
  static bool open_display();

  Window* window(std::string_view label) override;
  void set_setup(SetupHook hook) override;
  int run() override;
  void emit_event(std::string name, std::string detail_json) override;

  // Called when the event loop ends (window closed or signal), before run() returns.
  void on_exit(std::function<void()> fn);

  // Thread-safe; used by tests. Runs `body` as an async function in the page's world of window
  // "main" and answers its settled value as JSON text ("null" for undefined), or the error text.
  std::future<std::expected<std::string, std::string>> run_page_function(std::string body);
  // Window "main" itself (for dialogs the app shows over it); null before run() builds it.
  GtkWindow* gtk_window();
  // Closes window "main" as its close button does.
  void close_main_window();
  // Writes a PNG of what window "main" shows (its web view fills it).
  std::future<std::expected<void, std::string>> save_screenshot(std::filesystem::path file);

  struct Impl;

 private:
  class MainWindow final : public Window {
   public:
    explicit MainWindow(WebKitShell& shell) : shell_(shell) {}
    std::expected<void, std::string> navigate(const std::string& url) override;

   private:
    WebKitShell& shell_;
  };
  std::shared_ptr<Impl> impl_;
  MainWindow main_{*this};
};

}  // namespace qb::mobile
