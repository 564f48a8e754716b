#pragma once
// "/api/login/status" (GET): the NetEase login, always answered with 200.

#include "../api_state.hpp"
#include "../http_types.hpp"

namespace qb::server {

Response login_status(const StatePtr& state, Request& request);

}  // namespace qb::server
