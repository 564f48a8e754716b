#pragma once
// The QQ Music account: the account number and playback key of the stored QQ cookie, and the
// account's profile read from QQ Music's profile homepage service with that cookie.

#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/account_ops.hpp"
#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// Logged in with both qq_uin and qq_playback_key; userId qq_uin; nickname default "QQ 音乐";
// playbackKeyReady only with a playback key.
nlohmann::json qq_cookie_status(std::string_view cookie_text);

// Always 200. The profile record ({"provider": "qq", "loggedIn": true, "hasCookie": true,
// "userId", "nickname", "avatar", "playbackKeyReady", "profileSource"} with the membership
// merged in) once QQ Music answered JSON of any status; the cookie-only record when the cookie
// lacks an account number or a playback key, or the profile cannot be read.
Response qq_profile_status(const StatePtr& state);

// Status, cookie import and cookie-only record. The import refuses a cookie without an
// account number or playback key (400 INVALID_QQ_MUSIC_COOKIE) and stores "uin=" digits
// followed by the other pairs.
extern const AccountOps kQqAccount;

}  // namespace qb::server
