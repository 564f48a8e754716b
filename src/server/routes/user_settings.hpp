#pragma once
// "/api/user-settings": the page's settings mirrored into "user-settings.json", with a
// backup sibling kept from the previous save.

#include <cstddef>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_state.hpp"
#include "core/http_types.hpp"

namespace qb::server {

inline constexpr std::size_t kUserSettingsBodyLimit = 67'108'864;
inline constexpr std::size_t kUserSettingsDocumentLimit = 67'108'864;
inline constexpr std::size_t kUserSettingsMaxMembers = 1'024;
inline constexpr std::size_t kUserSettingsMaxKeyBytes = 128;
inline constexpr std::size_t kUserSettingsMaxValueBytes = 16'777'216;

// String members only, the first 1,024 in key order, keys up to 128 bytes, values up to 16 MiB.
nlohmann::json normalize_user_settings(const nlohmann::json& value);

// Every "*.meta.json" record in the asset folder that reads as JSON, as it was read.
std::vector<nlohmann::json> list_user_asset_meta(const std::filesystem::path& assets_dir);

// GET loads; every other method saves.
Response user_settings(const StatePtr& state, Request& request);

}  // namespace qb::server
