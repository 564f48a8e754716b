#pragma once
// Lyrics for NetEase Cloud Music and QQ Music through the client library: "/api/lyric",
// "/api/qq/lyric" (GET). No cookie is sent.

#include "core/http_types.hpp"
#include "music_client/types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// "mid" (else "id"). 200 {"lyric", "source", "tlyric", "yrc": ""}; 400 {"error": "Missing song
// id", "lyric": ""} for an empty id; 502 with the client's error text and "lyric": "".
Response lyric_for_platform(const StatePtr& state, const Request& request, music::Platform platform);

Response lyric(const StatePtr& state, Request& request);
Response qq_lyric(const StatePtr& state, Request& request);

}  // namespace qb::server
