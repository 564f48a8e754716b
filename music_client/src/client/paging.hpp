#pragma once
// Paging arithmetic on the callers' 64-bit offsets and limits: it saturates, never wraps.

#include <cstdint>
#include <limits>

namespace qb::music::detail {

// offset + limit, held at the largest value.
inline std::uint64_t fetched_count(std::uint64_t offset, std::uint64_t limit) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return offset > max - limit ? max : offset + limit;
}

// QQ Music's 1-based page number: offset / limit + 1 (1 when limit is 0), held at the largest value.
inline std::uint64_t qq_page_number(std::uint64_t offset, std::uint64_t limit) {
  if (limit == 0) return 1;
  const std::uint64_t page = offset / limit;
  return page == std::numeric_limits<std::uint64_t>::max() ? page : page + 1;
}

}  // namespace qb::music::detail
