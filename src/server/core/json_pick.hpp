#pragma once
// Member look-ups the catalog routes use to copy values out of a service's reply: a missing
// member is nothing (not an exception), a present null is a value like any other.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qb::server {

// The member `key` of an object; nothing when `value` is no object or lacks it.
inline const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The first of `keys` present in the object, whatever its value.
inline const nlohmann::json* first_member(const nlohmann::json& value, std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (const auto* found = member(value, key)) return found;
  return nullptr;
}

// Follows object members one key after another (a JSON pointer over object keys only).
inline const nlohmann::json* member_path(const nlohmann::json& value, std::initializer_list<std::string_view> keys) {
  const nlohmann::json* at = &value;
  for (auto key : keys) {
    at = member(*at, key);
    if (!at) return nullptr;
  }
  return at;
}

// JSON pointer evaluation ("/result/djRadios"); nothing when any step is missing. A value that
// is present with null counts as present.
inline const nlohmann::json* at_pointer(const nlohmann::json& value, const std::string& pointer) {
  const nlohmann::json::json_pointer p(pointer);
  return value.contains(p) ? &value.at(p) : nullptr;
}

inline nlohmann::json copy_or_null(const nlohmann::json* value) { return value ? *value : nlohmann::json(nullptr); }

// A copy of the member `key`; null when `value` is no object or lacks it.
inline nlohmann::json member_or_null(const nlohmann::json& value, std::string_view key) {
  return copy_or_null(member(value, key));
}

// A non-negative JSON integer; nothing for other numbers and other kinds.
inline std::optional<std::uint64_t> non_negative_integer(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto n = value->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

}  // namespace qb::server
