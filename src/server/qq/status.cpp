/*
 * Tells who the stored QQ cookie belongs to and decides which cookie texts an import accepts.
 * qq_cookie_status builds a record from the text alone; qq_profile_status prepares that record
 * first, then asks the profile homepage and returns the prepared one whenever the call cannot be
 * made or read. Account number and playback key must both be there before a cookie counts as a
 * login. kQqAccount bundles these functions for the account table.
 */
#include "qq/status.hpp"

#include "accounts/login_status.hpp"
#include "accounts/membership.hpp"
#include "core/cookie_map.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "qq/cgi.hpp"
#include "qq/cookie.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

// The first present member decides: a string with a non-blank character, kept as it is;
// anything else gives the fallback.
std::string profile_text(const json& object, std::initializer_list<std::string_view> names, std::string_view fallback) {
  const json* value = first_member(object, names);
  if (value && value->is_string() && !text::is_blank(value->get_ref<const std::string&>()))
    return value->get<std::string>();
  return std::string(fallback);
}

// Steps into a wrapper member if there is one and otherwise stays at `value`, so callers can read
// on either way. The reference leads into `value`, which must outlive it.
const json& member_or(const json& value, std::initializer_list<std::string_view> names) {
  const json* found = first_member(value, names);
  return found ? *found : value;
}

std::expected<std::string, Response> import_qq_cookie(std::string_view text, const ServiceSettings&) {
  const CookieMap cookies = parse_cookie_map(text);
  const std::string uin = normalized_qq_uin(cookies);
  if (uin.empty() || qq_playback_key(cookies).empty())
    return std::unexpected(json_error(400, json{{"error", "INVALID_QQ_MUSIC_COOKIE"},
                                                {"loggedIn", false},
                                                {"message", "未检测到 QQ 音乐播放授权，普通 QQ 登录不会覆盖现有会话"},
                                                {"provider", "qq"}}));
  // The cleaned number goes first and the old "uin" pair is dropped: "uin=o0123; qm_keyst=K"
  // becomes "uin=123; qm_keyst=K". When the number came from "wxuin", that pair is kept as well.
  std::string stored = "uin=" + uin;
  for (const std::string& pair : cookie_pairs_without_uin(text)) stored += "; " + pair;
  return stored;
}

}  // namespace

json qq_cookie_status(std::string_view cookie_text) {
  const CookieMap cookies = parse_cookie_map(cookie_text);
  CookieLogin login;
  login.user_id = qq_uin(cookies);
  login.playback_key_ready = !qq_playback_key(cookies).empty();
  // An account number of zeros only is cleaned to nothing by qq_uin and so counts as not logged
  // in.
  login.logged_in = !login.user_id.empty() && login.playback_key_ready;
  login.nickname = cookie_nickname(cookies, {"nickname", "nick", "qq_nickname"}, "QQ 音乐");
  login.avatar = cookie_avatar(cookies, {"qqmusic_avatar", "avatar", "avatarUrl", "headpic"});
  return cookie_login_record(Provider::qq, cookie_text, std::move(login));
}

Response qq_profile_status(const StatePtr& state) {
  const std::string cookie = state->cookie(Provider::qq);
  Response fallback = json_response(qq_cookie_status(cookie));
  const CookieMap cookies = parse_cookie_map(cookie);
  const std::string uin = qq_uin(cookies);
  if (uin.empty() || qq_playback_key(cookies).empty()) return fallback;

  QqCgiRequest request;
  request.url = state->settings->endpoint("qq_cgi") + "/rsc/fcgi-bin/fcg_get_profile_homepage.fcg?" +
                qq_cgi_query({{"cid", "205360838"},
                              {"userid", uin},
                              {"reqfrom", "1"},
                              {"g_tk", "5381"},
                              {"loginUin", uin},
                              {"hostUin", "0"}});
  request.referer = state->settings->endpoint("qq_web") + "/portal/profile.html";
  request.cookie = cookie;
  // Lets a JSON body sent with an error status still be read as the profile; a transport failure
  // or a body that is not JSON leads to the fallback.
  request.check_status = false;
  auto reply = qq_cgi_get(*state, request);
  if (!reply) return fallback;

  const json& r = *reply;
  // For {"data": {"creator": {"nick": "A"}}} b is the "data" object and c the "creator" object;
  // without wrappers both are the whole reply. They refer into `reply`, so it has to stay alive
  // until the record is built.
  const json& b = member_or(r, {"data", "profile"});
  const json& c = member_or(b, {"creator", "user", "profile"});
  // Read ahead of the record because it also decides "profileSource", which is "cookie" without an
  // avatar even when the nickname came from the reply.
  const std::string avatar = profile_text(c, {"headpic", "avatar", "avatarUrl", "logo"}, "");
  json record = {{"provider", "qq"},
                 {"loggedIn", true},
                 {"hasCookie", true},
                 {"userId", uin},
                 {"nickname", profile_text(c, {"nick", "nickname", "name"}, "QQ 音乐")},
                 {"avatar", avatar},
                 {"playbackKeyReady", true},
                 {"profileSource", avatar.empty() ? "cookie" : "qq-profile"}};
  return json_response(merge_json(std::move(record), normalize_qq_vip(b, c, r)));
}

const AccountOps kQqAccount{Provider::qq, &qq_cookie_status, &qq_profile_status, &import_qq_cookie};

}  // namespace qb::server
