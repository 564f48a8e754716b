#pragma once
// The logged-in NetEase user's podcast radios: GET "/api/podcast/my" (one collection,
// "我的播客") and GET "/api/podcast/my/items" (the bare list). Neither reads a parameter.

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

Response podcast_my(const StatePtr& state, Request& request);
Response podcast_my_items(const StatePtr& state, Request& request);

}  // namespace qb::server
