#pragma once
// The logout routes, one per service, answered for every method: "/api/logout" (NetEase),
// "/api/qq/logout", "/api/kugou/logout". No query, header or body is read.

#include "accounts/cookie_store.hpp"
#include "core/http_types.hpp"
#include "core/state_ptr.hpp"

namespace qb::server {

Response logout(const StatePtr& state, Request& request);
Response qq_logout(const StatePtr& state, Request& request);
Response kugou_logout(const StatePtr& state, Request& request);

// The logout reply: 200 {"ok": true}, or 500 {"error": "LOGOUT_NOT_PERSISTED", "ok": false}
// when the file could not be emptied (memory is emptied either way).
Response logout_provider(CookieStore& store, Provider provider);

}  // namespace qb::server
