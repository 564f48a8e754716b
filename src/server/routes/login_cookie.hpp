#pragma once
// Cookie import, one route per service, answered for every method: "/api/login/cookie"
// (NetEase), "/api/qq/login/cookie", "/api/kugou/login/cookie". The JSON body carries the text
// under "cookie" (else "data", else "text").

#include "core/api_state.hpp"
#include "core/http_types.hpp"

namespace qb::server {

Response login_cookie(const StatePtr& state, Request& request);
Response qq_login_cookie(const StatePtr& state, Request& request);
Response kugou_login_cookie(const StatePtr& state, Request& request);

}  // namespace qb::server
