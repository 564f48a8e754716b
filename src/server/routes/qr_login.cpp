/*
 * Runs the QR-code logins of both services over one table of pending sessions. create_session()
 * puts a new session in the table and returns its key; the page then polls with that key, and
 * check_session() asks the service how far the scan has come. On success the token becomes a
 * cookie, which save_login() stores, and the session leaves the table. The Route value passed down
 * the calls picks the platform, the reply shape and the token type expected at the end.
 */
#include "routes/qr_login.hpp"

#include <iostream>
#include <mutex>
#include <optional>
#include <variant>

#include "accounts/cookie_store.hpp"
#include "accounts/login_sessions.hpp"
#include "core/cookie_map.hpp"
#include "core/json_reply.hpp"
#include "qq/cookie.hpp"

namespace qb::server {
namespace {

using music::QrLoginStatus;

enum class Route { Netease, Qq };

constexpr std::string_view kExpired = "二维码已过期";

// Every QQ Music reply names its provider.
json tagged(Route route, json body) {
  if (route == Route::Qq) body["provider"] = "qq";
  return body;
}

Response failure(Route route, int status, std::string text) {
  return json_error(status, tagged(route, json{{"error", std::move(text)}}));
}

Response state_reply(Route route, int code, std::string_view message) {
  return json_response(tagged(route, json{{"code", code}, {"message", message}}));
}

std::string query_key(const Request& request) {
  const std::string* key = request.param("key");
  return key ? *key : std::string();
}

Response create_session(const StatePtr& state, Route route) {
  const auto platform = route == Route::Qq ? music::Platform::Tencent : music::Platform::Netease;
  auto session = state->music_client->create_qr_login(platform);
  if (!session) return failure(route, 502, session.error().message());
  // Copied out first, because the session is moved into the table on the next line.
  std::string image = session->qr_image;
  const std::string key = state->login_sessions.insert(std::make_shared<music::LoginSession>(std::move(*session)));
  // NetEase gets only the key and fetches the picture with login_qr_create(); the QQ Music reply
  // carries the picture at once, so that service needs no create step.
  if (route == Route::Netease) return json_response(json{{"key", key}});
  return json_response(json{{"provider", "qq"}, {"key", key}, {"img", std::move(image)}});
}

// Saves a finished login. A cookie that cannot be stored at all (control characters from the
// service) is no login; a file that cannot be written still leaves the login in memory.
std::optional<Response> save_login(ApiState& state, Route route, Provider provider, const std::string& cookie) {
  auto saved = save_provider_cookie(state.cookies, provider, cookie, false);
  // Just this one error refuses the login; other save errors end in nullopt, so the caller goes on
  // to its success reply.
  if (!saved && saved.error() == std::errc::invalid_argument) {
    std::cerr << "Quillbeat: the " << provider_name(provider) << " QR login yielded a cookie that cannot be stored" << std::endl;
    return failure(route, 502, "INVALID_COOKIE");
  }
  return std::nullopt;
}

Response logged_in_netease(const StatePtr& state, const music::NeteaseLoginToken& token) {
  if (auto refused = save_login(*state, Route::Netease, Provider::netease, token.to_refresh_cookie())) return *refused;
  // The membership members are fixed values: nothing here has asked the service for them.
  return json_response(json{{"code", 803},
                            {"message", "登录成功"},
                            {"loggedIn", true},
                            {"hasCookie", true},
                            {"vipType", 0},
                            {"vipLevel", "none"},
                            {"isVip", false},
                            {"isSvip", false},
                            {"vipLabel", "无VIP"}});
}

Response logged_in_qq(const StatePtr& state, const music::TencentLoginToken& token) {
  const std::string cookie = token.to_cookie();
  // Read from the same cookie text that is saved, so the reply names the user the stored cookie
  // belongs to.
  const std::string user_id = qq_uin(parse_cookie_map(cookie));
  if (auto refused = save_login(*state, Route::Qq, Provider::qq, cookie)) return *refused;
  return json_response(json{{"provider", "qq"},
                            {"code", 803},
                            {"message", "登录成功"},
                            {"loggedIn", true},
                            {"hasCookie", true},
                            {"playbackKeyReady", true},
                            {"userId", user_id},
                            {"nickname", "QQ 音乐"},
                            {"avatar", ""},
                            {"vipType", 0},
                            {"vipLevel", "none"},
                            {"isVip", false},
                            {"isSvip", false},
                            {"vipLabel", ""}});
}

// Polls one session once and turns the outcome into a code: 800 expired or unknown, 801 waiting,
// 802 scanned, 803 logged in. A failed poll answers 502 and leaves the session listed, so the page
// can try again with the same key.
Response check_session(const StatePtr& state, const Request& request, Route route) {
  const std::string key = query_key(request);
  // An unknown key is an ordinary reply with code 800 for QQ Music, but a 404 with the same code
  // for NetEase.
  auto not_found = [&] {
    return route == Route::Qq ? state_reply(route, 800, kExpired)
                              : json_error(404, json{{"code", 800}, {"message", kExpired}});
  };
  auto slot = state->login_sessions.find(key);
  if (!slot) return not_found();

  // The session's own lock spans the poll and the save; the table stays free for others.
  std::lock_guard poll(slot->lock);
  // A check that waited behind another may find the login finished or pruned meanwhile.
  if (!state->login_sessions.is_listed(key, *slot)) return not_found();

  auto status = music::MusicClient::check_qr_login(*slot->session);
  if (!status) return failure(route, 502, status.error().message());
  switch (status->kind) {
    case QrLoginStatus::Kind::Waiting: return state_reply(route, 801, "等待扫码");
    case QrLoginStatus::Kind::Scanned: return state_reply(route, 802, "已扫码，等待确认");
    case QrLoginStatus::Kind::Expired:
      state->login_sessions.remove(key, *slot);
      return state_reply(route, 800, kExpired);
    case QrLoginStatus::Kind::Success: break;
  }

  // The token belongs to the local status, so removing the session below does not invalidate this
  // reference.
  const music::LoginToken& token = *status->token;
  if (route == Route::Netease) {
    // Removed before the save and under the poll lock: a second check waiting on the lock then
    // finds the key unlisted and cannot save the login twice. It also means that a refused cookie
    // needs a new QR code.
    state->login_sessions.remove(key, *slot);
    if (const auto* netease = std::get_if<music::NeteaseLoginToken>(&token)) return logged_in_netease(state, *netease);
    return failure(route, 502, "UNEXPECTED_LOGIN_PLATFORM");
  }
  const auto* qq = std::get_if<music::TencentLoginToken>(&token);
  if (!qq) return failure(route, 502, "UNEXPECTED_LOGIN_PLATFORM");  // the session stays
  state->login_sessions.remove(key, *slot);
  return logged_in_qq(state, *qq);
}

}  // namespace

Response login_qr_key(const StatePtr& state, Request&) { return create_session(state, Route::Netease); }

// Hands out the picture made by login_qr_key(). It starts no new session, so it can be called
// again with the same key while the session is listed.
Response login_qr_create(const StatePtr& state, Request& request) {
  const std::string key = query_key(request);
  auto slot = state->login_sessions.find(key);
  if (!slot) return json_error(404, json{{"error", "QR_SESSION_NOT_FOUND"}});
  const std::string& image = slot->session->qr_image;
  return json_response(json{{"img", image}, {"url", image}});
}

Response login_qr_check(const StatePtr& state, Request& request) {
  return check_session(state, request, Route::Netease);
}

Response qq_login_qr_key(const StatePtr& state, Request&) { return create_session(state, Route::Qq); }

Response qq_login_qr_check(const StatePtr& state, Request& request) { return check_session(state, request, Route::Qq); }

}  // namespace qb::server
