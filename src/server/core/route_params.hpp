#pragma once
// How catalog and account routes read their parameters, one rule for all of them:
//  - a number is an unsigned 64-bit decimal: an optional leading "+", then ASCII digits only,
//    no overflow, nothing trimmed; a missing or unreadable number takes the route's default,
//    and counts are then clamped into the route's range. No route refuses a bad number.
//  - where a value has two names ("keywords" or "keyword", "mid" or "id"), the second name is
//    read only when the first is absent: a present but empty first name wins.
//  - routes that accept every method read a parameter from the JSON body first (only when the
//    member has the expected JSON type) and from the query second.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/http_types.hpp"

namespace qb::server {

// The number rule above; nothing for anything else.
std::optional<std::uint64_t> parse_number(std::string_view text);

// The query value of `first`, or of `second` only when `first` is absent; nothing when both are.
const std::string* query_param(const Request& request, std::string_view first, std::string_view second = {});
// The same value, or the empty text.
std::string query_text(const Request& request, std::string_view first, std::string_view second = {});

// The query value read as a number; `fallback` when missing or unreadable.
std::uint64_t query_number(const Request& request, std::string_view name, std::uint64_t fallback);
// query_number clamped into [min, max].
std::uint64_t query_count(const Request& request, std::string_view name, std::uint64_t fallback, std::uint64_t min,
                          std::uint64_t max);

// Body first, then query. The body member counts only with the expected type: a JSON string
// for texts; a non-negative JSON integer for numbers. A query value is read as above.
std::optional<std::string> body_or_query_text(const nlohmann::json& body, const Request& request,
                                              std::string_view name);
std::optional<std::uint64_t> body_or_query_number(const nlohmann::json& body, const Request& request,
                                                  std::string_view name);

}  // namespace qb::server
