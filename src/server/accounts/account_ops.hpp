#pragma once
// One service's account operations, as one table. Each service folder defines its own
// (netease/status.hpp, qq/status.hpp, kugou/status.hpp); the cookie-import and login-status
// routes look the table up by provider (routes/account_services.hpp) and call through it, so
// nothing below the routes has to know every service.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/provider.hpp"
#include "core/http_types.hpp"
#include "core/state_ptr.hpp"
#include "quillbeat/common/service_settings.hpp"

namespace qb::server {

struct AccountOps {
  Provider provider;
  // The cookie-only login record (LoginStatusJson, membership members included) of a cookie
  // text; pure, never fails.
  nlohmann::json (*cookie_status)(std::string_view cookie_text);
  // The live login-status answer over the stored cookie; always 200.
  Response (*status)(const StatePtr& state);
  // An imported cookie text (trimmed, storable) as it is to be stored: kept, completed or
  // rewritten; or the reply that refuses it, with nothing stored.
  std::expected<std::string, Response> (*import_cookie)(std::string_view text, const ServiceSettings& settings);
};

}  // namespace qb::server
