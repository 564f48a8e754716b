#pragma once
// The HTTP transport: serves the router on an adopted listening socket. One event thread
// accepts connections and gathers request heads; a bounded pool of threads runs the requests.
// Knows nothing of how the server's state is built.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/state_ptr.hpp"

namespace qb::server {

class HttpServer;

struct ConnectionLimits {
  int max_open = 0;        // open connections; 0: from the process's file limit
  int workers = 512;       // requests served at once
  int page_reserve = 8;    // further requests at once, for the page's own requests only
  std::chrono::milliseconds head_timeout{10'000};       // whole head, from its first byte
  std::chrono::milliseconds idle_timeout{75'000};       // waiting for a request's first byte
  std::chrono::milliseconds busy_idle_timeout{5'000};   // the same, near the open-connection cap
  std::size_t min_rate = 4096;  // bytes per second for bodies and plain replies, after head_timeout
  std::chrono::milliseconds stall_timeout{75'000};      // a streamed reply's reader may pause this long
  std::chrono::milliseconds budget_wait{60'000};        // a large body's longest wait for the body budget
};

// The limits servers started from now on use (process-wide; tests shrink them).
void set_connection_limits(const ConnectionLimits& limits);
ConnectionLimits connection_limits();

// Lets the owner of a running server stop it (tests; the app's signal handling).
class ServerControl {
 public:
  void stop();
  bool stopping() const { return stopping_.load(); }

 private:
  friend class HttpServer;
  std::atomic<bool> stopping_{false};
  std::atomic<HttpServer*> server_{nullptr};
};

// Serves HTTP for the router on an adopted listening socket.
class HttpServer {
 public:
  HttpServer(int listener_fd, StatePtr state, std::uint16_t port);
  ~HttpServer();
  std::expected<void, std::string> serve(ServerControl* control);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb::server
