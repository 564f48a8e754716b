#pragma once
// The HTTP transport: serves the router on an adopted listening socket, one thread per
// connection. Knows nothing of how the server's state is built.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/api_state.hpp"

namespace qb::server {

class HttpServer;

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

// Serves HTTP for the router on an adopted listening socket; one thread per connection.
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
