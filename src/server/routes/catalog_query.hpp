#pragma once
// Query conventions of the catalog routes: numbers are unsigned 64-bit decimals (optional "+",
// digits only); a missing or unreadable number takes the route's default and is then clamped;
// of two names for one value the second is read only when the first is absent.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "../http_types.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server::catalog {

// The query number `name`; nothing when absent or unreadable.
inline std::optional<std::uint64_t> query_u64(const Request& request, const std::string& name) {
  const std::string* v = request.param(name);
  if (!v) return std::nullopt;
  auto n = text::parse_u64(*v);
  if (!n) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

inline std::uint64_t query_u64_or(const Request& request, const std::string& name, std::uint64_t fallback) {
  return query_u64(request, name).value_or(fallback);
}

inline std::uint64_t query_count(const Request& request, const std::string& name, std::uint64_t fallback,
                                 std::uint64_t low, std::uint64_t high) {
  return std::clamp(query_u64_or(request, name, fallback), low, high);
}

// The value of `first` when the query has it (even empty), else of `second`, else nothing.
inline std::optional<std::string> query_either(const Request& request, const std::string& first,
                                               const std::string& second) {
  if (const std::string* v = request.param(first)) return *v;
  if (const std::string* v = request.param(second)) return *v;
  return std::nullopt;
}

}  // namespace qb::server::catalog
