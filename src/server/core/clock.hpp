#pragma once
// Wall-clock readings the server stamps records with and ages caches by. A folder that needs
// the time includes this, not a store that happens to keep one.

#include <cstdint>

namespace qb::server {

// Unix time in milliseconds; 0 before 1970.
std::uint64_t unix_now_ms();

}  // namespace qb::server
