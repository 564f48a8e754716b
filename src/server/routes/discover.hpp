#pragma once

#include "core/api_state.hpp"
#include "core/http_types.hpp"

namespace qb::server {

// GET /api/discover/home: a visitor's shelf of NetEase recommended playlists and toplists.
Response discover_home(const StatePtr& state, Request& request);

}  // namespace qb::server
