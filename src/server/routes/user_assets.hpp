#pragma once
// "/api/user-data/assets/{id}": the page's uploaded media, kept by the asset store
// (storage/asset_store.hpp).

#include <cstddef>

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

inline constexpr std::size_t kUserAssetBodyLimit = 104'857'600;

// POST/PUT store, GET returns, DELETE removes; other methods 405.
Response user_data_assets(const StatePtr& state, Request& request);

}  // namespace qb::server
