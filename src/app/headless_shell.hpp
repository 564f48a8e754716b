#pragma once
// The Linux shell without a display: "navigating" the main window prints the listening line
// on standard output; the event loop waits for SIGINT or SIGTERM.

#include <functional>

#include "linux_shell.hpp"

namespace qb::mobile {

using HeadlessShellOptions = ShellOptions;

class HeadlessShell final : public LinuxShell {
 public:
  explicit HeadlessShell(ShellOptions options) : LinuxShell(std::move(options)) {}

  Window* window(std::string_view label) override;
  void set_setup(SetupHook hook) override { setup_ = std::move(hook); }
  int run() override;

  // Called when the event loop ends (signal), before run() returns.
  void on_exit(std::function<void()> fn) { on_exit_ = std::move(fn); }

 private:
  class MainWindow final : public Window {
   public:
    std::expected<void, std::string> navigate(const std::string& url) override { return announce_listening(url); }
  };
  MainWindow main_;
  SetupHook setup_;
  std::function<void()> on_exit_;
};

}  // namespace qb::mobile
