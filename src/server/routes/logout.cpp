/*
 * Empties one service's stored cookie and answers whether that succeeded; the three routes share
 * this path and differ only in the provider they pass.
 */
#include "routes/logout.hpp"

#include <iostream>

#include "accounts/cookie_store.hpp"
#include "core/json_reply.hpp"
#include "state/api_state.hpp"

namespace qb::server {

Response logout_provider(CookieStore& store, Provider provider) {
  if (clear_provider_cookie(store, provider)) return json_response(json{{"ok", true}});
  // The log names the service concerned, since the reply holds only a fixed error code.
  std::cerr << "Quillbeat: logout of " << provider_name(provider)
            << " could not empty its cookie file" << std::endl;
  return json_error(500, json{{"error", "LOGOUT_NOT_PERSISTED"}, {"ok", false}});
}

Response logout(const StatePtr& state, Request&) { return logout_provider(state->cookies, Provider::netease); }
Response qq_logout(const StatePtr& state, Request&) { return logout_provider(state->cookies, Provider::qq); }
Response kugou_logout(const StatePtr& state, Request&) { return logout_provider(state->cookies, Provider::kugou); }

}  // namespace qb::server
