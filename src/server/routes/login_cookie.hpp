#pragma once
// Cookie import, one route per service, answered for every method: "/api/login/cookie"
// (NetEase), "/api/qq/login/cookie", "/api/kugou/login/cookie". The JSON body carries the text
// under "cookie" (else "data", else "text"). The text is stored as the service's login and
// answered with that service's login status as its status route would answer right after.
// A text holding CR, LF or NUL is refused (400 INVALID_COOKIE) before anything is stored.

#include <string>

#include <nlohmann/json.hpp>

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// The cookie text of an import body: the first present of "cookie", "data", "text" decides;
// a string is taken, trimmed; any other value gives the empty text.
std::string import_cookie_text(const nlohmann::json& body);

Response login_cookie(const StatePtr& state, Request& request);
Response qq_login_cookie(const StatePtr& state, Request& request);
Response kugou_login_cookie(const StatePtr& state, Request& request);

}  // namespace qb::server
