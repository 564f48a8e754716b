#pragma once
// Playable addresses: "/api/song/url" (NetEase, through the account client with the stored
// cookie file) and "/api/qq/song/url" (QQ Music, through the client library with a token made
// from the stored QQ cookie). Both tell the page why a full song is not available.

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/cookie_map.hpp"
#include "core/http_types.hpp"
#include "music_client/token.hpp"
#include "music_client/types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// The level asked of NetEase: "standard", "exhigh", "lossless", "hires" or "jymaster" exactly,
// anything else (or nothing) "hires".
std::string_view netease_requested_level(const std::string* quality);

// The 200 reply of "/api/song/url" from the song_url_v1 reply, the login status and the level
// asked for: "provider", "url", "trial", "playable", "level", "requestedQuality", "reason",
// "message", "code", "freeTrialInfo", then every member of the login status (which wins).
nlohmann::json netease_song_url_response(const nlohmann::json& reply, const nlohmann::json& login,
                                         std::string_view requested_level);

// The QQ login token a stored QQ cookie makes; it counts (logged in) only with an account
// number other than 0 and a music key.
struct QqLogin {
  music::TencentLoginToken token;
  bool logged_in = false;
};
QqLogin qq_login_token_from_cookies(const CookieMap& cookies);

// The level the QQ route reports for a granted tier: "master", "surround", "stereo", "hires",
// "lossless", "exhigh", "standard".
std::string_view qq_level_text(music::Quality quality);

Response song_url(const StatePtr& state, Request& request);
Response qq_song_url(const StatePtr& state, Request& request);

}  // namespace qb::server
