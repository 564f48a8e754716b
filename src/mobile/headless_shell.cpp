#include "headless_shell.hpp"

#include <signal.h>

namespace qb::mobile {

Window* HeadlessShell::window(std::string_view label) { return label == "main" ? &main_ : nullptr; }

int HeadlessShell::run() {
  // Block the stop signals before any thread starts, so every thread inherits the mask and
  // sigwait below is the one place they arrive.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  if (setup_) {
    auto ok = setup_(*this);
    if (!ok) {
      report_setup_failure(ok.error());
      return 1;
    }
  }
  int sig = 0;
  sigwait(&stop_signals, &sig);
  if (on_exit_) on_exit_();
  return 0;
}

}  // namespace qb::mobile
