#pragma once

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// GET /api/song/like/check?ids=1,2: which of the songs the NetEase user has liked.
Response song_like_check(const StatePtr& state, Request& request);
// /api/song/like (any method): likes or unlikes one song; query or JSON body.
Response song_like(const StatePtr& state, Request& request);

}  // namespace qb::server
