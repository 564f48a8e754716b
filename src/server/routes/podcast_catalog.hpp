#pragma once
// NetEase podcast radios: GET "/api/podcast/hot", "/api/podcast/search", "/api/podcast/detail"
// and "/api/podcast/programs".

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// "limit" (1-50, default 18); the keywords are fixed.
Response podcast_hot(const StatePtr& state, Request& request);
// "keywords" as sent (default empty), "limit" (1-50, default 18).
Response podcast_search(const StatePtr& state, Request& request);
// "id" (default 0).
Response podcast_detail(const StatePtr& state, Request& request);
// "id" (default 0), "limit" (1-100, default 36).
Response podcast_programs(const StatePtr& state, Request& request);

}  // namespace qb::server
