/*
 * Links the NetEase routes to the account client: one function makes the client, one turns its
 * result into JSON or an error, and one answers requests without a login.
 */
#include "netease/account.hpp"

#include "core/json_reply.hpp"

namespace qb::server {

account::AccountApi netease_account(const StatePtr& state) {
  return account::AccountApi::create(state->paths.netease_cookie_path, state->settings, state->http_client);
}

std::expected<nlohmann::json, account::ApiErr> account_reply(const account::ApiResult& body) {
  // The client's own error passes through unchanged, so a caller can still tell it from an
  // unreadable body.
  if (!body) return std::unexpected(body.error());
  auto reply = parse_json_text(*body);
  if (!reply) return std::unexpected(account::ApiErr::DeserializeErr);
  return std::move(*reply);
}

Response login_required() { return json_error(401, json{{"error", "LOGIN_REQUIRED"}, {"loggedIn", false}}); }

}  // namespace qb::server
