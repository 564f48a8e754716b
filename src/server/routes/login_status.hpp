#pragma once
// "/api/login/status" (GET): the NetEase login, always answered with 200.

#include "core/api_state.hpp"
#include "core/http_types.hpp"

namespace qb::server {

Response login_status(const StatePtr& state, Request& request);

}  // namespace qb::server
