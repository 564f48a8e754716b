#include "headless_shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qb::mobile {

Window* HeadlessShell::window(std::string_view label) { return label == "main" ? &main_ : nullptr; }

namespace {

int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_stop_pipe[1], &byte, 1);
}

}  // namespace

int HeadlessShell::run() {
  // A handler rather than a blocked mask and sigwait: libraries may have started threads
  // before this point, and a signal delivered to one of them must still end the app cleanly.
  if (g_stop_pipe[0] < 0 && ::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
    std::perror("Quillbeat: pipe");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  if (setup_) {
    auto ok = setup_(*this);
    if (!ok) {
      report_setup_failure(ok.error());
      return 1;
    }
  }
  char byte = 0;
  while (::read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  if (on_exit_) on_exit_();
  return 0;
}

}  // namespace qb::mobile
