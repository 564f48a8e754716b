#pragma once
// Starts the real quillbeat binary for end-to-end tests.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qb::test {

std::filesystem::path quillbeat_binary();

class ServerProcess {
 public:
  // Runs the binary with the arguments and waits (up to the time-out) for the listening line.
  // Without a listening line the process is left to finish and its exit status is kept.
  static ServerProcess start(std::vector<std::string> args,
                             std::chrono::milliseconds timeout = std::chrono::seconds(15));
  ServerProcess(ServerProcess&&) noexcept;
  ~ServerProcess();

  bool listening() const { return port_.has_value(); }
  std::uint16_t port() const { return port_.value_or(0); }
  std::string base_url() const;
  const std::string& stdout_text() const { return stdout_; }
  std::string stderr_text() const;

  // Sends SIGTERM and waits; answers the exit status (or -signal).
  int stop();
  // Waits for the process to end by itself; answers the exit status (or -signal).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  pid_t pid() const { return pid_; }

 private:
  ServerProcess() = default;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::filesystem::path stderr_file_;
  std::string stdout_;
  std::optional<std::uint16_t> port_;
  std::optional<int> status_;
};

// Sends raw bytes to 127.0.0.1:port and answers everything read until the peer closes
// (or the time-out passes).
std::string raw_exchange(std::uint16_t port, const std::string& bytes,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace qb::test
