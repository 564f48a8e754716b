#pragma once
// The logout routes, one per service, answered for every method: "/api/logout" (NetEase),
// "/api/qq/logout", "/api/kugou/logout". No query, header or body is read.

#include "core/api_state.hpp"
#include "core/http_types.hpp"

namespace qb::server {

Response logout(const StatePtr& state, Request& request);
Response qq_logout(const StatePtr& state, Request& request);
Response kugou_logout(const StatePtr& state, Request& request);

}  // namespace qb::server
