#pragma once
// Bare TCP sockets on 127.0.0.1 for tests: a listener at a port the kernel picks, a port
// where nobody listens, a plain connection. Every socket is close-on-exec.

#include <cstdint>

namespace qb::test {

struct LoopbackListener {
  int fd = -1;  // the caller closes it
  std::uint16_t port = 0;
};

// Throws std::runtime_error when no port can be had.
LoopbackListener listen_loopback(int backlog);

// A port nobody listened on a moment ago (bound, read and released again).
std::uint16_t unused_loopback_port();

// A socket connected to 127.0.0.1:port, or -1 when the connection fails.
int connect_loopback(std::uint16_t port);

}  // namespace qb::test
