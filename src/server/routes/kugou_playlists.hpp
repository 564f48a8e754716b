#pragma once
// The user's Kugou playlists: "/api/kugou/user/playlists" (the lists, first page of 200) and
// "/api/kugou/playlist/tracks" (every track of one list, in the list's own order).

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

Response kugou_user_playlists(const StatePtr& state, Request& request);
Response kugou_playlist_tracks(const StatePtr& state, Request& request);

}  // namespace qb::server
