#pragma once
// The NetEase account: who is logged in with the stored NetEase cookie, asked live from
// NetEase through the account client, with the cookie-only record as the fallback.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/account_ops.hpp"
#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// Logged in when the cookie holds "MUSIC_U"; nothing else is read from it.
nlohmann::json netease_cookie_status(std::string_view cookie_text);

// The live profile: {"provider": "netease", "loggedIn": true, "hasCookie": true, "userId",
// "nickname", "avatar"} with the membership record merged in. Nothing when the account call
// fails, its reply is not JSON or it names no account (a logged-out or expired cookie).
// A failed membership call only leaves the membership of a null reply.
std::optional<nlohmann::json> netease_profile_status(const StatePtr& state);

// The answer of "/api/login/status", always 200: the live profile when there is a stored
// NetEase cookie and NetEase knows its account, else the cookie-only record.
Response netease_status_value(const StatePtr& state);

// Status, cookie import (the text stored as it is) and cookie-only record.
extern const AccountOps kNeteaseAccount;

}  // namespace qb::server
