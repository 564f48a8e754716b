/*
 * Reads the system clock, catching a negative count before the unsigned cast would turn it huge.
 */
#include "core/clock.hpp"

#include <chrono>

namespace qb::server {

std::uint64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace qb::server
