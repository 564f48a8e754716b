#pragma once
// The Kugou QR login routes ("/api/kugou/login/qr/key", "/api/kugou/login/qr/check"; the
// status route is with the other services' in routes/login_status.hpp). The server keeps no
// pending login: the key travels through the page, which sends it back with every check.

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

Response kugou_login_qr_key(const StatePtr& state, Request& request);
Response kugou_login_qr_check(const StatePtr& state, Request& request);

}  // namespace qb::server
