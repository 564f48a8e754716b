#pragma once
// Song search and lyrics for NetEase Cloud Music and QQ Music through the client library:
// "/api/search", "/api/qq/search", "/api/lyric", "/api/qq/lyric" (GET). No cookie is sent.

#include <string_view>

#include "core/api_state.hpp"
#include "core/http_types.hpp"
#include "music_client/types.hpp"

namespace qb::server {

// "keywords" (else "keyword"), "limit" (1 to 100, default 30). 200 {"more", "songs"};
// 400 {"error": "Missing keywords", "songs": []} for a blank keyword; 502 with the client's
// error text and "songs": [].
Response search_for_platform(const StatePtr& state, const Request& request, music::Platform platform,
                             std::string_view platform_name);
// "mid" (else "id"). 200 {"lyric", "source", "tlyric", "yrc": ""}; 400 {"error": "Missing song
// id", "lyric": ""} for an empty id; 502 with the client's error text and "lyric": "".
Response lyric_for_platform(const StatePtr& state, const Request& request, music::Platform platform);

Response search(const StatePtr& state, Request& request);
Response qq_search(const StatePtr& state, Request& request);
Response lyric(const StatePtr& state, Request& request);
Response qq_lyric(const StatePtr& state, Request& request);

}  // namespace qb::server
