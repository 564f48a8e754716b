#pragma once

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// GET /api/artist/detail: a NetEase artist's popular songs through the account client.
Response artist_detail(const StatePtr& state, Request& request);
// GET /api/qq/artist/detail: a QQ Music singer and the singer's songs (client library).
Response qq_artist_detail(const StatePtr& state, Request& request);

}  // namespace qb::server
