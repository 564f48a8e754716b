/*
 * Logs the user into Kugou by QR code in two steps. The first completes the stored cookie with
 * device values, obtains a key from the service and returns it with a QR image. The page then
 * sends that key to the second step, repeatedly if need be, until the service hands over a token
 * and user id. These go into a new cookie built with the stored one, which is saved before the
 * membership details are fetched. The stored cookie is the state that the two steps share.
 */
#include "routes/kugou_login.hpp"

#include <iostream>

#include "accounts/cookie_store.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "kugou/gateway.hpp"
#include "kugou/qr_login.hpp"
#include "kugou/vip_info.hpp"
#include "kugou/device.hpp"
#include "accounts/membership.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

// Both login requests are built here, so they differ only in path and parameters.
KugouGatewayCall login_call(const ApiState& state, std::string path, KugouParams params) {
  return KugouGatewayCall{"GET",           state.settings->endpoint("kugou_login"),
                          std::move(path), state.settings->endpoint_host("kugou_login"),
                          std::move(params), std::nullopt, true};
}

// A text member as it is; empty for anything else.
std::string text_of(const json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// "status" as a signed integer; 0 for anything else.
std::int64_t status_of(const json& data) {
  const json* status = member(data, "status");
  // is_number_integer() is also true for unsigned values, so those are excluded here and
  // range-checked below. A parsed 2 is held as unsigned and takes the second branch; a number
  // above the signed maximum gives 0 and does not wrap to a negative.
  if (status && status->is_number_integer() && !status->is_number_unsigned()) return status->get<std::int64_t>();
  if (status && status->is_number_unsigned()) {
    const auto n = status->get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
  }
  return 0;
}

// The id may come as text or as a number, and either becomes text. Anything else gives an empty
// string, which the QR check takes as not logged in yet.
std::string account_of(const json& data) {
  const json* id = member(data, "userid");
  if (id && id->is_string()) return id->get<std::string>();
  if (auto n = non_negative_integer(id)) return std::to_string(*n);
  return {};
}

// Pieces of the login cookie must not break the cookie text apart.
bool fits_cookie(std::string_view value) {
  // A token such as "a;b=1" would otherwise read back as "a" and a separate entry "b".
  return value.find(';') == std::string_view::npos && text::is_safe_header_value(value);
}

}  // namespace

Response kugou_login_qr_key(const StatePtr& state, Request&) {
  const std::string stored = state->cookie(Provider::kugou);
  const std::string completed = ensure_kugou_device_cookie(stored, *state->settings);
  // Saved only when something was added, so repeated requests for a key do not rewrite the file. A
  // failed save is logged and the login goes on.
  if (completed != stored) {
    if (auto saved = save_provider_cookie(state->cookies, Provider::kugou, completed, false); !saved)
      std::cerr << "Quillbeat: the Kugou cookie file could not be written (" << saved.error().message() << ")"
                << std::endl;
  }

  const std::string qrcode_txt = state->settings->endpoint("kugou_h5") + "/apps/loginQRCode/html/index.html?appid=" +
                                 std::string(kKugouAppId) + "&";
  auto reply = kugou_gateway(*state, login_call(*state, "/v2/qrcode",
                                                {{"appid", "1001"},
                                                 {"type", "1"},
                                                 {"plat", "4"},
                                                 {"qrcode_txt", qrcode_txt},
                                                 {"srcappid", "2919"}}));
  if (!reply) return json_error(502, json{{"error", reply.error()}});

  // The key is looked for in three places in turn. A later place is tried only when the earlier
  // member is absent, so an empty or non-text value found first fails the request.
  const json* key = member_path(*reply, {"data", "qrcode"});
  if (!key) key = member(*reply, "qrcode");
  if (!key) key = member(*reply, "key");
  if (!key || !key->is_string() || key->get_ref<const std::string&>().empty())
    return json_error(502, json{{"error", "KUGOU_QR_KEY_FAILED"}});

  // Refers into `reply`, which must live until the response has been built.
  const std::string& value = key->get_ref<const std::string&>();
  const std::string url = kugou_qr_text(*state, value);
  return json_response(
      json{{"img", kugou_qr_image(url)}, {"key", value}, {"provider", "kugou"}, {"qrcode", value}, {"url", url}});
}

Response kugou_login_qr_check(const StatePtr& state, Request& request) {
  const std::string* key = request.param("key");
  // A missing key and a malformed one get the same answer, and neither reaches the service.
  if (!key || !is_kugou_qr_key(*key))
    return json_error(400, json{{"error", "INVALID_QR_KEY"}, {"loggedIn", false}, {"provider", "kugou"}});

  auto reply = kugou_gateway(*state, login_call(*state, "/v2/get_userinfo_qrcode",
                                                {{"plat", "4"}, {"appid", "3116"}, {"srcappid", "2919"}, {"qrcode", *key}}));
  if (!reply) return json_error(502, json{{"error", reply.error()}});

  const json* data_member = member(*reply, "data");
  // A reply without "data" is read as if its top level were the data.
  const json& data = data_member ? *data_member : *reply;
  const std::int64_t status = status_of(data);
  KugouLogin login;
  login.token = text_of(member(data, "token"));
  login.user_id = account_of(data);

  // Token and user id together decide whether the login is complete; the status number alone does
  // not.
  if (login.token.empty() || login.user_id.empty()) {
    // The service's own note on the state; a container there is no note, and is not passed on.
    const json* message = first_member(*reply, {"message", "msg"});
    // Status 2 becomes code 802 and 3 becomes 800. Everything else, including the 0 of an
    // unreadable status, becomes 801, while 803 is kept for the finished login below. This is a
    // normal reply, so the page can go on asking.
    return json_response(json{{"code", status == 2 ? 802 : status == 3 ? 800 : 801},
                              {"loggedIn", false},
                              {"message", message && message->is_primitive() ? *message : json(nullptr)},
                              {"provider", "kugou"},
                              {"status", status}});
  }
  if (!fits_cookie(login.user_id) || !fits_cookie(login.token))
    return json_error(502, json{{"error", "INVALID_COOKIE"}, {"provider", "kugou"}});

  login.nickname = text_of(first_member(data, {"nickname", "username"}));
  login.avatar = text_of(first_member(data, {"pic", "avatar"}));
  login.vip_type = json_u64(first_member(data, {"vip_type", "vipType", "viptype"}));

  // The stored cookie is read afresh and passed in, so what the first step added to it is
  // available for the new one.
  const std::string cookie = kugou_login_cookie(login, state->cookie(Provider::kugou), *state->settings);
  auto saved = save_provider_cookie(state->cookies, Provider::kugou, cookie, false);
  if (!saved) {
    // A cookie refused as invalid ends the login with an error. Any other failure is only logged:
    // the login is still reported, with "saved" false.
    if (saved.error() == std::errc::invalid_argument)
      return json_error(502, json{{"error", "INVALID_COOKIE"}, {"provider", "kugou"}});
    std::cerr << "Quillbeat: the Kugou cookie file could not be written (" << saved.error().message() << ")"
              << std::endl;
  }

  json done = {{"avatar", login.avatar},     {"code", 803},         {"loggedIn", true},
               {"nickname", login.nickname}, {"provider", "kugou"}, {"saved", saved.has_value()},
               {"status", status},           {"userId", login.user_id}};
  // The membership lookup gets the new cookie directly, so it does not depend on the save having
  // worked.
  return json_response(merge_json(std::move(done), kugou_vip_info(*state, cookie)));
}

}  // namespace qb::server
