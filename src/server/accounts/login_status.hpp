#pragma once
// The cookie-only login-status record (LoginStatusJson) of one service: whether, and as whom,
// the user is logged in, read from the stored cookie text alone. Each service reads its own
// cookie names (AccountOps::cookie_status); the record's shape and the cleaning of what the
// cookie says are shared here.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/provider.hpp"
#include "core/cookie_map.hpp"

namespace qb::server {

// What a service read from its cookie.
struct CookieLogin {
  bool logged_in = false;
  bool playback_key_ready = true;
  std::string user_id;
  std::string nickname;
  std::string avatar;
  std::uint64_t vip_type = 0;
};

// {"provider", "source", "loggedIn", "hasCookie", "userId", "nickname", "avatar", "vipType",
//  "vipLevel", "isVip", "isSvip", "vipLabel", "playbackKeyReady"}: the membership members
// say "vip" with the Kugou labels when vip_type is not 0, else none.
nlohmann::json cookie_login_record(Provider provider, std::string_view cookie_text, CookieLogin login);

// trimmed_string of the first present name; the fallback replaces a missing or blank value.
std::string cookie_nickname(const CookieMap& cookies, std::initializer_list<std::string_view> names,
                            std::string_view fallback);
// trimmed_string of the first present name; empty when none is present.
std::string cookie_avatar(const CookieMap& cookies, std::initializer_list<std::string_view> names);

// A nickname or avatar from a cookie cleaned for display: percent escapes decoded ("+" stays;
// a "%" without two hex digits stays as it is), invalid UTF-8 replaced by U+FFFD, Unicode
// white space trimmed at both ends.
std::string trimmed_string(std::string_view text);

}  // namespace qb::server
