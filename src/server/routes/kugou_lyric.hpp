#pragma once
// "/api/kugou/lyric" (GET): the LRC lyrics of a Kugou song by its hash (and duration), asked of
// Kugou's lyrics host afresh for every request.

#include "../api_state.hpp"
#include "../http_types.hpp"

namespace qb::server {

Response kugou_lyric(const StatePtr& state, Request& request);

}  // namespace qb::server
