/*
 * Turns the stored Kugou cookie into the account record and bundles the account operations into
 * one table. The cookie alone decides whether there is a login; the membership host is asked only
 * after that, and its answer is merged into the cookie's record.
 */
#include "kugou/status.hpp"

#include "accounts/login_status.hpp"
#include "core/cookie_map.hpp"
#include "core/json_reply.hpp"
#include "kugou/device.hpp"
#include "kugou/vip_info.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

namespace {

std::expected<std::string, Response> import_kugou_cookie(std::string_view text, const ServiceSettings& settings) {
  return ensure_kugou_device_cookie(text, settings);
}

}  // namespace

nlohmann::json kugou_cookie_status(std::string_view cookie_text) {
  const CookieMap cookies = parse_cookie_map(cookie_text);
  CookieLogin login;
  const std::string* account = first_cookie_value(cookies, {"userid", "user_id", "uid", "KugooID"});
  const std::string* token = first_cookie_value(cookies, {"token", "user_token", "access_token", "KuGoo", "t"});
  // Both names are needed: a cookie with a user id and no token still fills the user id below but
  // does not count as logged in.
  login.logged_in = account && token;
  if (account) login.user_id = *account;
  login.nickname = cookie_nickname(cookies, {"nickname", "nick", "username", "user_name"}, "酷狗音乐用户");
  login.avatar = cookie_avatar(cookies, {"avatar", "pic", "img", "icon", "headpic", "user_pic"});
  // A missing or unparsable type leaves the number at 0.
  if (const std::string* vip = first_cookie_value(cookies, {"vipType", "vip_type", "viptype"}))
    login.vip_type = text::parse_u64(*vip).value_or(0);
  return cookie_login_record(Provider::kugou, cookie_text, std::move(login));
}

Response kugou_status_value(const StatePtr& state) {
  const std::string cookie = state->cookie(Provider::kugou);
  json record = kugou_cookie_status(cookie);
  // Without a login the cookie-only record is the answer, and no request is made.
  if (record["loggedIn"] == true) record = merge_json(std::move(record), kugou_vip_info(*state, cookie));
  return json_response(record);
}

const AccountOps kKugouAccount{Provider::kugou, &kugou_cookie_status, &kugou_status_value, &import_kugou_cookie};

}  // namespace qb::server
