#pragma once
// The account table of every service, by provider: what the cookie-import and login-status
// routes call through (and the song-URL route's cookie-only record).

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/account_ops.hpp"
#include "accounts/provider.hpp"
#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// One table per provider, in kProviders order.
const std::array<const AccountOps*, kProviders.size()>& account_services();
const AccountOps& account_ops(Provider provider);

// The provider's cookie-only record of a cookie text. Never fails.
nlohmann::json login_status_value_for(std::string_view cookie_text, Provider provider);
// json_response of login_status_value_for over the provider's stored cookie; always 200.
Response login_status_response(const StatePtr& state, Provider provider);

}  // namespace qb::server
