#pragma once
// The QR-code login routes of NetEase Cloud Music ("/api/login/qr/key", "/api/login/qr/create",
// "/api/login/qr/check") and QQ Music ("/api/qq/login/qr/key", "/api/qq/login/qr/check"), over
// the session table of login_sessions.hpp. A finished login is saved as the service's cookie
// (file first, mode 0600, replaced atomically; then memory) and its session removed.

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

Response login_qr_key(const StatePtr& state, Request& request);
Response login_qr_create(const StatePtr& state, Request& request);
Response login_qr_check(const StatePtr& state, Request& request);
Response qq_login_qr_key(const StatePtr& state, Request& request);
Response qq_login_qr_check(const StatePtr& state, Request& request);

}  // namespace qb::server
