#pragma once
// The user's Kugou liked list: "/api/kugou/song/like/check" (GET; which of the given hashes are
// liked) and "/api/kugou/song/like" (any method; like or unlike one song, then wait until the
// list shows it).

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

Response kugou_song_like_check(const StatePtr& state, Request& request);
Response kugou_song_like(const StatePtr& state, Request& request);

}  // namespace qb::server
