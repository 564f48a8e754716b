#pragma once
// The settings document "user-settings.json": the page's settings with the schema and app
// versions they were saved under, and a backup sibling kept from the previous save.
//
// A save writes "<file>.json.tmp", keeps the previous primary as "<file>.json.bak", then
// renames the temporary over the primary: that rename is the one commit point. A load reads
// the primary and falls back to the backup when the primary does not read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "storage/settings_reader.hpp"

namespace qb::server {

inline constexpr std::size_t kUserSettingsDocumentLimit = 67'108'864;
inline constexpr std::size_t kUserSettingsMaxMembers = 1'024;
inline constexpr std::size_t kUserSettingsMaxKeyBytes = 128;
inline constexpr std::size_t kUserSettingsMaxValueBytes = 16'777'216;
// The schema a save writes; a document without one reads as schema 1.
inline constexpr int kUserSettingsSchemaVersion = 2;

// The limits above, as the settings reader takes them.
const SettingsLimits& user_settings_limits();

// String members only, the first 1,024 in key order, keys up to 128 bytes, values up to 16 MiB.
nlohmann::json normalize_user_settings(const nlohmann::json& value);

struct LoadedSettings {
  SettingsText document;           // empty settings when neither file reads
  std::string source = "primary";  // "primary", or "backup" once the primary did not read
};

LoadedSettings load_settings_document(const std::filesystem::path& primary);

struct SettingsSaveError {
  enum class Kind { NotSerializable, TooLarge, WriteFailed };
  Kind kind;
  std::string message;  // the serializer's or the system's message
};

// Writes {"schemaVersion", "appVersion", "savedAt", "settings", "assets"} as the new primary,
// "assets" listing the asset records in `assets_dir` as they are when the save begins. Saves
// of one document run one at a time (they share the temporary and backup files).
std::expected<void, SettingsSaveError> save_settings_document(const std::filesystem::path& primary,
                                                              nlohmann::json settings,
                                                              const std::filesystem::path& assets_dir);

}  // namespace qb::server
