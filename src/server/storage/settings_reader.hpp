#pragma once
// Reads a settings document (a save's body, or "user-settings.json" read back) in one pass
// without building its tree: only the string members the settings keep are ever copied out,
// so a body of 30 million zeros costs its own bytes and nothing more.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qb::server {

struct SettingsLimits {
  std::size_t max_members = 1'024;       // of an object's members, the first ones in key order
  std::size_t max_key_bytes = 128;
  std::size_t max_value_bytes = 16'777'216;
};

struct SettingsText {
  enum class Status { Ok, NotJson, TooDeep };
  Status status = Status::NotJson;
  // The settings: the document's "settings" member when the document is an object that has
  // one, else the whole document; of that object, among its first `max_members` members in
  // key order (a repeated name keeps its last value), the string members within the limits.
  // Empty unless the status is Ok.
  nlohmann::json settings = nlohmann::json::object();
  // The document's "schemaVersion" when it is a non-negative integer without fraction or
  // exponent (and fits 64 bits).
  std::optional<std::uint64_t> schema_version;
};

SettingsText read_settings_text(std::string_view text, const SettingsLimits& limits = {});

}  // namespace qb::server
