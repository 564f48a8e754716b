#pragma once
// The QQ Music login status: the account number and playback key of the stored QQ cookie,
// and the account's profile read from QQ Music's profile homepage service with that cookie.

#include "core/api_state.hpp"
#include "core/http_types.hpp"

namespace qb::server {

// Always 200. The profile record ({"provider": "qq", "loggedIn": true, "hasCookie": true,
// "userId", "nickname", "avatar", "playbackKeyReady", "profileSource"} with the membership
// merged in) once QQ Music answered JSON of any status; the cookie-only record when the cookie
// lacks an account number or a playback key, or the profile cannot be read.
Response qq_profile_status(const StatePtr& state);

}  // namespace qb::server
