/*
 * Reads route parameters from the query and, for routes that take a body, from the JSON body. The
 * query readers all look values up through query_param, and parse_number is the one place where
 * text becomes a number. A reader with a fallback turns both a missing and an unreadable value
 * into it; the optional ones leave that choice to the caller.
 */
#include "core/route_params.hpp"

#include <algorithm>

#include "quillbeat/common/text.hpp"

namespace qb::server {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  auto value = text::parse_u64(text);
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

const std::string* query_param(const Request& request, std::string_view first, std::string_view second) {
  if (auto it = request.query.find(std::string(first)); it != request.query.end()) return &it->second;
  if (second.empty()) return nullptr;
  if (auto it = request.query.find(std::string(second)); it != request.query.end()) return &it->second;
  return nullptr;
}

std::string query_text(const Request& request, std::string_view first, std::string_view second) {
  const std::string* value = query_param(request, first, second);
  return value ? *value : std::string();
}

std::uint64_t query_number(const Request& request, std::string_view name, std::uint64_t fallback) {
  const std::string* value = query_param(request, name);
  if (!value) return fallback;
  return parse_number(*value).value_or(fallback);
}

std::uint64_t query_count(const Request& request, std::string_view name, std::uint64_t fallback, std::uint64_t min,
                          std::uint64_t max) {
  // The fallback is clamped as well, so a default outside the range never reaches the route; min
  // must not exceed max.
  return std::clamp(query_number(request, name, fallback), min, max);
}

std::optional<std::string> body_or_query_text(const nlohmann::json& body, const Request& request,
                                              std::string_view name) {
  // An empty string in the body still counts as present and hides the query value.
  if (body.is_object())
    if (auto it = body.find(name); it != body.end() && it->is_string()) return it->get<std::string>();
  if (const std::string* value = query_param(request, name)) return *value;
  return std::nullopt;
}

std::optional<std::uint64_t> body_or_query_number(const nlohmann::json& body, const Request& request,
                                                  std::string_view name) {
  if (body.is_object()) {
    if (auto it = body.find(name); it != body.end()) {
      // Unsigned is tested first because is_number_integer also holds for unsigned values, and one
      // above the int64 range would not survive the signed read below.
      if (it->is_number_unsigned()) return it->get<std::uint64_t>();
      if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  // Reached also when the body member is negative, fractional or a string.
  if (const std::string* value = query_param(request, name)) return parse_number(*value);
  return std::nullopt;
}

}  // namespace qb::server
