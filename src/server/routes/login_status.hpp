#pragma once
// "/api/login/status" (NetEase), "/api/qq/login/status" and "/api/kugou/login/status" (GET):
// the service's live status, always answered with 200.

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

Response login_status(const StatePtr& state, Request& request);
Response qq_login_status(const StatePtr& state, Request& request);
Response kugou_login_status(const StatePtr& state, Request& request);

}  // namespace qb::server
