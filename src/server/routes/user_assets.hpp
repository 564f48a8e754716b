#pragma once
// "/api/user-data/assets/{id}": the page's uploaded media, each as a data file named after
// its checksum plus a JSON meta record (media type, size, checksum) that names it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/api_state.hpp"
#include "core/http_types.hpp"

namespace qb::server {

inline constexpr std::size_t kUserAssetBodyLimit = 104'857'600;

// 1 to 128 characters from [A-Za-z0-9_-].
bool is_valid_asset_id(std::string_view id);
// At most 100 bytes, each printable ASCII without space (33..126).
bool is_valid_asset_mime(std::string_view mime);
// FNV-1a 64 of the bytes as 16 lower-case hex digits.
std::string user_asset_checksum(std::string_view bytes);
std::string user_asset_meta_tmp_name(std::string_view id);

// Removes what interrupted stores left in the asset folder: temporary files, and bytes no
// record names. Runs at start, before any request.
void sweep_user_assets(const std::filesystem::path& dir);

// POST/PUT store, GET returns, DELETE removes; other methods 405.
Response user_data_assets(const StatePtr& state, Request& request);

}  // namespace qb::server
