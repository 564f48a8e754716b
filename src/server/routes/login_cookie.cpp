#include "routes/login_cookie.hpp"

#include "accounts/cookie_import.hpp"

namespace qb::server {

Response login_cookie(const StatePtr& state, Request& request) {
  return import_login_cookie(state, Provider::netease, request);
}

Response qq_login_cookie(const StatePtr& state, Request& request) { return import_qq_login_cookie(state, request); }

Response kugou_login_cookie(const StatePtr& state, Request& request) {
  return import_login_cookie(state, Provider::kugou, request);
}

}  // namespace qb::server
