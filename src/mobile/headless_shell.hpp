#pragma once
// The Linux shell without a display: "navigating" the main window prints the listening line
// on standard output; the event loop waits for SIGINT or SIGTERM.

#include <functional>
#include <optional>

#include "shell.hpp"

namespace qb::mobile {

struct HeadlessShellOptions {
  std::optional<std::filesystem::path> data_dir;    // else $XDG_DATA_HOME/quillbeat or ~/.local/share/quillbeat
  std::optional<std::filesystem::path> public_dir;  // else "public" next to the binary
  std::filesystem::path resource_dir;               // the binary's folder
};

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(HeadlessShellOptions options);

  std::expected<std::filesystem::path, std::string> app_data_dir() override;
  std::expected<std::filesystem::path, std::string> resolve_resource(std::string_view relative) override;
  Window* window(std::string_view label) override;
  void set_setup(SetupHook hook) override { setup_ = std::move(hook); }
  int run() override;

  // Called when the event loop ends (signal), before run() returns.
  void on_exit(std::function<void()> fn) { on_exit_ = std::move(fn); }

 private:
  class MainWindow final : public Window {
   public:
    std::expected<void, std::string> navigate(const std::string& url) override;
  };
  HeadlessShellOptions options_;
  MainWindow main_;
  SetupHook setup_;
  std::function<void()> on_exit_;
};

}  // namespace qb::mobile
