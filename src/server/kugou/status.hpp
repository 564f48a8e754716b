#pragma once
// The Kugou account: the cookie-only record of the stored Kugou cookie, whose membership
// members are asked of Kugou's membership host once the cookie shows a login.

#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/account_ops.hpp"
#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// Logged in with an account name and a token name; userId as stored; nickname default
// "酷狗音乐用户"; vipType read from the cookie ("vipType", "vip_type", "viptype").
nlohmann::json kugou_cookie_status(std::string_view cookie_text);

// Always 200 through json_response.
Response kugou_status_value(const StatePtr& state);

// Status, cookie import (the text completed with the device keys) and cookie-only record.
extern const AccountOps kKugouAccount;

}  // namespace qb::server
