#pragma once
// "/api/kugou/lyric" (GET): the LRC lyrics of a Kugou song by its hash (and duration), asked of
// Kugou's lyrics host afresh for every request.

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

Response kugou_lyric(const StatePtr& state, Request& request);

}  // namespace qb::server
