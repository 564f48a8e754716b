#pragma once
// "/api/kugou/song/url" (GET): a playable address for a Kugou song at the best quality at or
// below the one asked for, with the login and membership state and, when nothing is playable,
// a reason and a message for the user.

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

Response kugou_song_url(const StatePtr& state, Request& request);

}  // namespace qb::server
