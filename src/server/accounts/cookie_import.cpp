/*
 * Turns an import request into a stored login and answers with that login's status. Both import
 * entry points read the JSON body, extract the text and check that it can be stored, before any
 * provider-specific rewriting. They then meet in one shared step that saves first and asks for the
 * status afterwards, so the status calls run only once the save has succeeded.
 */
#include "accounts/cookie_import.hpp"

#include "core/cookie_map.hpp"
#include "accounts/cookie_store.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "kugou/status.hpp"
#include "kugou/device.hpp"
#include "accounts/login_status.hpp"
#include "netease/status.hpp"
#include "qq/cookie.hpp"
#include "qq/status.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

Response invalid_cookie() { return json_error(400, json{{"error", "INVALID_COOKIE"}}); }

}  // namespace

std::string import_cookie_text(const nlohmann::json& body) {
  const json* value = first_member(body, {"cookie", "data", "text"});
  if (!value || !value->is_string()) return {};
  return std::string(text::trim(value->get_ref<const std::string&>()));
}

Response status_after_cookie_import(const StatePtr& state, Provider provider, const std::string& text) {
  // Strict mode means a failed write comes back as an error with file and memory unchanged, so the
  // previous login survives a 500. The store repeats the text check, which covers callers that
  // come here without one.
  auto saved = save_provider_cookie(*state, provider, text, true);
  if (!saved) {
    if (saved.error() == std::errc::invalid_argument) return invalid_cookie();
    return json_error(500, json{{"error", saved.error().message()}});
  }
  switch (provider) {
    case Provider::kugou:
      return kugou_status_value(state);
    case Provider::netease:
      return netease_status_value(state);
    case Provider::qq:
      break;
  }
  return qq_profile_status(state);
}

Response import_login_cookie(const StatePtr& state, Provider provider, const Request& request) {
  const auto body = read_json_body(request);
  if (!body) return body.error();
  std::string text = import_cookie_text(*body);
  if (!is_storable_cookie_text(text)) return invalid_cookie();
  // Runs after the storable check, so a refused text never reaches the device-key step; the
  // completed text is checked again by the save.
  if (provider == Provider::kugou) text = ensure_kugou_device_cookie(text, *state->settings);
  return status_after_cookie_import(state, provider, text);
}

Response import_qq_login_cookie(const StatePtr& state, const Request& request) {
  const auto body = read_json_body(request);
  if (!body) return body.error();
  const std::string text = import_cookie_text(*body);
  if (!is_storable_cookie_text(text)) return invalid_cookie();
  const CookieMap cookies = parse_cookie_map(text);
  const std::string uin = normalized_qq_uin(cookies);
  if (uin.empty() || qq_playback_key(cookies).empty())
    return json_error(400, json{{"error", "INVALID_QQ_MUSIC_COOKIE"},
                                {"loggedIn", false},
                                {"message", "未检测到 QQ 音乐播放授权，普通 QQ 登录不会覆盖现有会话"},
                                {"provider", "qq"}});
  // The normalized number goes first and replaces the text's own uin pairs: number 123 with
  // remaining pairs a=1 and b=2 is stored as "uin=123; a=1; b=2".
  std::string stored = "uin=" + uin;
  for (const std::string& pair : cookie_pairs_without_uin(text)) stored += "; " + pair;
  return status_after_cookie_import(state, Provider::qq, stored);
}

}  // namespace qb::server
