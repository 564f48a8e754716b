#pragma once

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// GET /api/discover/home: a visitor's shelf of NetEase recommended playlists and toplists.
Response discover_home(const StatePtr& state, Request& request);

}  // namespace qb::server
