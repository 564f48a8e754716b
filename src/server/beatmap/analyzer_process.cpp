/*
 * Runs the analyser tool as a child process, with a socket for its input and two pipes for its
 * output and error text. start() sets up the descriptors and spawns the child; the caller then
 * feeds bytes with write_input, ends them with close_input, reads the result with pump_output and
 * collects the exit with wait. An AnalyzerProcess owns the child's pid and the three parent-side
 * descriptors, with -1 marking what it no longer holds. Destroying it kills and reaps a child not
 * yet waited for.
 */
#include "beatmap/analyzer_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quillbeat/analyzer/tool_protocol.hpp"

extern char** environ;

namespace qb::server {

namespace {

constexpr std::size_t kMaxErrorText = 4096;
constexpr int kPollMs = 200;

// Resetting to -1 makes a second close harmless; otherwise it could hit a descriptor number since
// reused elsewhere.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

std::filesystem::path analyzer_tool_path() {
  if (const char* env = std::getenv(analyzer::tool::kToolPathEnv); env && *env) return env;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the bare tool name is answered, which posix_spawn takes relative
  // to the working directory, as it does not search PATH.
  if (ec) return analyzer::tool::kToolName;
  return self.parent_path() / analyzer::tool::kToolName;
}

std::expected<AnalyzerProcess, std::string> AnalyzerProcess::start(const std::filesystem::path& tool,
                                                                   double fallback_duration) {
  // Standard input is a socket so that feeding a child that has died fails with EPIPE
  // (MSG_NOSIGNAL) instead of raising SIGPIPE in the server. Every descriptor is
  // close-on-exec, so children started by other requests never hold our ends open.
  int in[2], out[2], err[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
    return std::unexpected(errno_text("cannot start the audio analyser", errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    // Saved first, because the close calls below may overwrite errno.
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(errno_text("cannot start the audio analyser", e));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return std::unexpected(errno_text("cannot start the audio analyser", e));
  }

  char duration[64];
  // The end is held one byte short of the buffer, leaving room for the terminator that to_chars
  // does not write.
  auto [end, ec] = std::to_chars(duration, duration + sizeof duration - 1, fallback_duration);
  *end = '\0';
  std::string program = tool.string();
  std::array<char*, 5> argv{const_cast<char*>(analyzer::tool::kToolName), const_cast<char*>("--fallback-duration"),
                            duration, const_cast<char*>("-"), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose close-on-exec, so the child keeps its three standard streams
  // while the originals close.
  posix_spawn_file_actions_adddup2(&actions, in[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The server blocks its stop signals and ignores SIGPIPE; the child starts with defaults.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[1]);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns the error number itself, so rc is reported, not errno. The child's ends
  // are closed in either case: if the parent kept out[1] or err[1], pump_output would never see
  // the output end.
  if (rc != 0) {
    ::close(in[0]);
    ::close(out[0]);
    ::close(err[0]);
    return std::unexpected(errno_text("cannot start the audio analyser", rc));
  }
  AnalyzerProcess p;
  p.pid_ = pid;
  p.input_ = in[0];
  p.output_ = out[0];
  p.errors_ = err[0];
  return p;
}

AnalyzerProcess::AnalyzerProcess(AnalyzerProcess&& other) noexcept
    : pid_(other.pid_),
      input_(other.input_),
      output_(other.output_),
      errors_(other.errors_),
      error_text_(std::move(other.error_text_)) {
  // The source must give up the child: returning p from start moves it into the expected, and the
  // destructor of p would otherwise kill the new child.
  other.pid_ = -1;
  other.input_ = other.output_ = other.errors_ = -1;
}

AnalyzerProcess::~AnalyzerProcess() {
  if (pid_ > 0) {
    // Killing first keeps the wait short, as the child might otherwise sit waiting for input.
    kill();
    wait();
  }
  close_all();
}

void AnalyzerProcess::close_all() {
  close_fd(input_);
  close_fd(output_);
  close_fd(errors_);
}

bool AnalyzerProcess::write_input(std::string_view bytes) {
  while (!bytes.empty()) {
    if (input_ < 0) return false;
    // send may take only part of the bytes, so the loop goes on with the rest. It can block while
    // the child is slow to read.
    ssize_t n = ::send(input_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

void AnalyzerProcess::close_input() { close_fd(input_); }

bool AnalyzerProcess::pump_output(const std::function<bool(std::string_view)>& on_output,
                                  const std::function<bool()>& keep_going) {
  std::vector<char> buf(64 * 1024);
  while (output_ >= 0 || errors_ >= 0) {
    // Asked before each poll, and poll waits at most kPollMs, so a silent child cannot delay a
    // cancellation much beyond 200 ms.
    if (keep_going && !keep_going()) return false;
    pollfd fds[2];
    nfds_t count = 0;
    if (output_ >= 0) fds[count++] = {output_, POLLIN, 0};
    if (errors_ >= 0) fds[count++] = {errors_, POLLIN, 0};
    int r = ::poll(fds, count, kPollMs);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      // A hang-up is read too: bytes may still be in the pipe, and only a read of 0 shows that it
      // is drained.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        if (fds[i].fd == output_)
          close_fd(output_);
        else
          close_fd(errors_);
        continue;
      }
      std::string_view piece(buf.data(), static_cast<std::size_t>(n));
      if (fds[i].fd == output_) {
        if (!on_output(piece)) return false;
      } else if (error_text_.size() < kMaxErrorText) {
        error_text_.append(piece.substr(0, kMaxErrorText - error_text_.size()));
      }
    }
  }
  return true;
}

// Call after close_input and pump_output: the descriptors close only once the child has ended, so
// a child waiting for more input or blocked on a full output pipe would keep this waiting forever.
AnalyzerProcess::Exit AnalyzerProcess::wait() {
  Exit exit;
  if (pid_ > 0) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    // Once reaped, the pid may be given to another process; clearing it stops kill() and the
    // destructor from signalling that one.
    pid_ = -1;
    if (r > 0 && WIFEXITED(status)) {
      exit.exited = true;
      exit.code = WEXITSTATUS(status);
    } else if (r > 0 && WIFSIGNALED(status)) {
      exit.code = WTERMSIG(status);
    }
  }
  close_all();
  // Without a newline find gives npos, and substr then keeps the whole text.
  exit.error = error_text_.substr(0, error_text_.find('\n'));
  return exit;
}

void AnalyzerProcess::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

}  // namespace qb::server
