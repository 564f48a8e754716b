#pragma once
// Bare sockets for the cases the ordinary client and the fake upstream cannot show: a page
// that hangs up mid-body, an upstream that goes silent or cuts its body short.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quillbeat/test/loopback.hpp"

namespace qb::test {

inline bool send_text(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A client connection that reads until a condition holds, the peer closes, or time runs out.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(connect_loopback(port)) {
    if (fd_ < 0) throw std::runtime_error("connect failed");
  }
  ~RawClient() { close(); }

  bool send(std::string_view bytes) { return send_text(fd_, bytes); }

  // Answers true when `done` held before the deadline.
  bool read_until(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(data)) {
      if (eof) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        eof = true;
        continue;
      }
      data.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  bool read_to_close(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    read_until([](const std::string&) { return false; }, timeout);
    return eof;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string data;
  bool eof = false;

 private:
  int fd_;
};

// An upstream for one connection: reads the request head, sends the pieces of `reply` a
// little apart, then either closes at once (`cut`) or waits for the other side to hang up
// and records that it did.
class RawUpstream {
 public:
  RawUpstream(std::vector<std::string> reply, bool cut) {
    const LoopbackListener listener = listen_loopback(4);
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this, reply = std::move(reply), cut] { run(reply, cut); });
  }
  ~RawUpstream() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The proxy hung up on us while we held the body open.
  bool peer_hung_up() const { return hung_up_; }
  bool wait_for_hang_up(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!hung_up_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return hung_up_;
  }

 private:
  void run(const std::vector<std::string>& reply, bool cut) {
    pollfd lp{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&lp, 1, 50) <= 0) {
    }
    if (stop_) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    for (std::size_t i = 0; i < reply.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      send_text(fd, reply[i]);
    }
    if (!cut) {
      while (!stop_) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        if (::recv(fd, buf, sizeof buf, 0) <= 0) {
          hung_up_ = true;
          break;
        }
      }
    }
    ::close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hung_up_{false};
  std::thread thread_;
};

}  // namespace qb::test
