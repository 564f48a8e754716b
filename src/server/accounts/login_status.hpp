#pragma once
// The cookie-only login-status record (LoginStatusJson) of one service: whether, and as whom,
// the user is logged in, read from the stored cookie text alone. The live status routes fall
// back to it, the NetEase song-URL route reads it, the cookie import answers with it.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/api_state.hpp"
#include "core/http_types.hpp"

namespace qb::server {

// {"provider", "source", "loggedIn", "hasCookie", "userId", "nickname", "avatar", "vipType",
//  "vipLevel", "isVip", "isSvip", "vipLabel", "playbackKeyReady"} of the provider. Never fails.
//  - netease: logged in when the cookie holds "MUSIC_U";
//  - qq: logged in with both qq_uin and qq_playback_key; userId qq_uin; nickname default
//    "QQ 音乐"; playbackKeyReady only with a playback key;
//  - kugou: logged in with an account name and a token name; userId as stored; nickname
//    default "酷狗音乐用户"; vipType read from the cookie ("vipType", "vip_type", "viptype").
nlohmann::json login_status_value_for(std::string_view cookie_text, Provider provider);

// json_response of login_status_value_for over the provider's stored cookie; always 200.
Response login_status_response(const StatePtr& state, Provider provider);

// A nickname or avatar from a cookie cleaned for display: percent escapes decoded ("+" stays;
// a "%" without two hex digits stays as it is), invalid UTF-8 replaced by U+FFFD, Unicode
// white space trimmed at both ends.
std::string trimmed_string(std::string_view text);

}  // namespace qb::server
