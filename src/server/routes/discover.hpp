#pragma once

#include "../api_state.hpp"
#include "../http_types.hpp"

namespace qb::server {

// GET /api/discover/home: a visitor's shelf of NetEase recommended playlists and toplists.
Response discover_home(const StatePtr& state, Request& request);

}  // namespace qb::server
