#include "routes/login_cookie.hpp"

#include "accounts/cookie_store.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "quillbeat/common/text.hpp"
#include "routes/account_services.hpp"

namespace qb::server {
namespace {

Response invalid_cookie() { return json_error(400, json{{"error", "INVALID_COOKIE"}}); }

// The service's import completes or refuses the text; a stored one is saved strictly (file
// first, then memory): 500 {"error": the system's message} when the file cannot be written,
// otherwise the service's status answer.
Response import_cookie(const StatePtr& state, Provider provider, const Request& request) {
  const auto body = read_json_body(request);
  if (!body) return body.error();
  const std::string text = import_cookie_text(*body);
  if (!is_storable_cookie_text(text)) return invalid_cookie();
  const AccountOps& account = account_ops(provider);
  auto stored = account.import_cookie(text, *state->settings);
  if (!stored) return std::move(stored.error());
  auto saved = save_provider_cookie(state->cookies, provider, *stored, true);
  if (!saved) {
    if (saved.error() == std::errc::invalid_argument) return invalid_cookie();
    return json_error(500, json{{"error", saved.error().message()}});
  }
  return account.status(state);
}

}  // namespace

std::string import_cookie_text(const nlohmann::json& body) {
  const json* value = first_member(body, {"cookie", "data", "text"});
  if (!value || !value->is_string()) return {};
  return std::string(text::trim(value->get_ref<const std::string&>()));
}

Response login_cookie(const StatePtr& state, Request& request) { return import_cookie(state, Provider::netease, request); }
Response qq_login_cookie(const StatePtr& state, Request& request) { return import_cookie(state, Provider::qq, request); }
Response kugou_login_cookie(const StatePtr& state, Request& request) { return import_cookie(state, Provider::kugou, request); }

}  // namespace qb::server
