#include "headless_shell.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace qb::mobile {

HeadlessShell::HeadlessShell(HeadlessShellOptions options) : options_(std::move(options)) {}

std::expected<std::filesystem::path, std::string> HeadlessShell::app_data_dir() {
  if (options_.data_dir) return std::filesystem::absolute(*options_.data_dir);
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg) / "quillbeat";
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::unexpected(std::string("unknown home folder: HOME is not set"));
  return std::filesystem::path(home) / ".local" / "share" / "quillbeat";
}

std::expected<std::filesystem::path, std::string> HeadlessShell::resolve_resource(std::string_view relative) {
  if (relative == "public" && options_.public_dir) return std::filesystem::absolute(*options_.public_dir);
  return std::filesystem::absolute(options_.resource_dir / relative);
}

Window* HeadlessShell::window(std::string_view label) { return label == "main" ? &main_ : nullptr; }

std::expected<void, std::string> HeadlessShell::MainWindow::navigate(const std::string& url) {
  std::printf("Quillbeat listening on %s\n", url.c_str());
  if (std::fflush(stdout) != 0) return std::unexpected(std::string("cannot write to standard output"));
  return {};
}

int HeadlessShell::run() {
  // Block the stop signals before any thread starts, so every thread inherits the mask and
  // sigwait below is the one place they arrive.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (setup_) {
    auto ok = setup_(*this);
    if (!ok) {
      std::cerr << "Failed to setup app: error encountered during setup hook: " << ok.error() << std::endl;
      return 1;
    }
  }
  int sig = 0;
  sigwait(&stop_signals, &sig);
  if (on_exit_) on_exit_();
  return 0;
}

}  // namespace qb::mobile
