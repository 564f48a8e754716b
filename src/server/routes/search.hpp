#pragma once
// Song search of NetEase Cloud Music and QQ Music through the client library: "/api/search",
// "/api/qq/search" (GET). No cookie is sent.

#include <string_view>

#include "core/http_types.hpp"
#include "music_client/types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// "keywords" (else "keyword"), "limit" (1 to 100, default 30). 200 {"more", "songs"};
// 400 {"error": "Missing keywords", "songs": []} for a blank keyword; 502 with the client's
// error text and "songs": [].
Response search_for_platform(const StatePtr& state, const Request& request, music::Platform platform,
                             std::string_view platform_name);
Response search(const StatePtr& state, Request& request);
Response qq_search(const StatePtr& state, Request& request);

}  // namespace qb::server
