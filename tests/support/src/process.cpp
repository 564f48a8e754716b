/*
 * Runs the server executable as a child process for tests and exchanges raw bytes with a loopback
 * port. start forks the child with stdout on a pipe and stderr in a temporary file, then reads the
 * pipe until the port is announced. wait reaps the child and caches its decoded status, which stop
 * and the destructor check first so that a reaped process id is not signalled again. raw_exchange
 * needs only a port, not a ServerProcess.
 */
#include "quillbeat/test/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "quillbeat/test/loopback.hpp"
#include "quillbeat/test/temp_dir.hpp"

namespace qb::test {

std::filesystem::path quillbeat_binary() {
  if (const char* dir = std::getenv("QB_BINARY_DIR")) return std::filesystem::path(dir) / "quillbeat";
  return std::filesystem::path(QB_DEFAULT_BINARY_DIR) / "quillbeat";
}

namespace {

// An exit code is kept as it is and a signal turns negative, so death by SIGKILL (9) gives -9.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace

ServerProcess ServerProcess::start(std::vector<std::string> args, std::chrono::milliseconds timeout) {
  ServerProcess p;
  int out[2];
  // Close-on-exec keeps the original descriptors out of the new program; the copies made by dup2
  // lack the flag and survive execv.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  char err_template[] = "/tmp/quillbeat-stderr-XXXXXX";
  int err_fd = mkstemp(err_template);
  if (err_fd < 0) throw std::runtime_error("mkstemp failed");
  p.stderr_file_ = err_template;

  const std::string binary = quillbeat_binary().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  p.pid_ = fork();
  if (p.pid_ < 0) throw std::runtime_error("fork failed");
  if (p.pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held this write end, read could not report end of output after the child
  // exits.
  close(out[1]);
  close(err_fd);
  p.stdout_fd_ = out[0];

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  static constexpr std::string_view kPrefix = "Quillbeat listening on http://127.0.0.1:";
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{p.stdout_fd_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // At least 1 ms: a remainder below that truncates to 0, and a negative timeout would make poll
    // wait without limit.
    if (poll(&pfd, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
    char buf[4096];
    ssize_t n = read(p.stdout_fd_, buf, sizeof buf);
    if (n <= 0) break;  // the process closed its output: it has ended
    p.stdout_.append(buf, static_cast<std::size_t>(n));
    // Searches all output so far, since the announcement may be split between reads. Requiring the
    // newline keeps "8080" cut after "80" from being taken as port 80.
    auto at = p.stdout_.find(kPrefix);
    auto eol = at == std::string::npos ? std::string::npos : p.stdout_.find('\n', at);
    if (eol != std::string::npos) {
      p.port_ = static_cast<std::uint16_t>(std::stoi(p.stdout_.substr(at + kPrefix.size(), eol - at - kPrefix.size())));
      break;
    }
  }
  return p;
}

ServerProcess::ServerProcess(ServerProcess&& o) noexcept
    : pid_(o.pid_), stdout_fd_(o.stdout_fd_), stderr_file_(std::move(o.stderr_file_)), stdout_(std::move(o.stdout_)),
      port_(o.port_), status_(o.status_) {
  // Makes the moved-from destructor skip both stop and close.
  o.pid_ = -1;
  o.stdout_fd_ = -1;
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !status_) stop();
  if (stdout_fd_ >= 0) close(stdout_fd_);
  if (!stderr_file_.empty()) {
    std::error_code ec;
    std::filesystem::remove(stderr_file_, ec);
  }
}

std::string ServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::string ServerProcess::stderr_text() const {
  try {
    return read_file(stderr_file_);
  } catch (...) {
    return {};
  }
}

// Polls every 10 ms; at the deadline it kills the child and blocks until it is reaped, so a
// timeout normally shows as -9.
int ServerProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = decode_status(status);
      return *status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      status_ = decode_status(status);
      return *status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int ServerProcess::stop() {
  if (status_) return *status_;
  kill(pid_, SIGTERM);
  return wait(std::chrono::seconds(10));
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds timeout) {
  const int fd = connect_loopback(port);
  if (fd < 0) throw std::runtime_error("connect failed");
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; any reply
    // already sent is still read below.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (poll(&pfd, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
    char buf[16384];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace qb::test
