#pragma once
// NetEase account access for every NetEase route: a fresh account client per call over the
// stored cookie file (sharing the server's HTTP connections), its reply read as JSON, and
// the answer of a route that needs a login.

#include <expected>

#include <nlohmann/json.hpp>

#include "core/http_types.hpp"
#include "netease_account_client/account_api.hpp"
#include "state/api_state.hpp"

namespace qb::server {

account::AccountApi netease_account(const StatePtr& state);

// The account call's body as JSON; the call's error, or DeserializeErr for a body that is not JSON.
std::expected<nlohmann::json, account::ApiErr> account_reply(const account::ApiResult& body);

// 401 {"error": "LOGIN_REQUIRED", "loggedIn": false}.
Response login_required();

}  // namespace qb::server
