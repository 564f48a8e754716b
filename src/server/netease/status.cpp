/*
 * Reports the NetEase account either from the cookie text alone or from live calls to the account
 * client. The live path asks for the login status, needs a user id from it, and then asks for the
 * membership of that id. When it yields nothing, the route answers with the cookie-only record
 * instead of an error.
 */
#include "netease/status.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "accounts/login_status.hpp"
#include "accounts/membership.hpp"
#include "core/cookie_map.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "netease/account.hpp"

namespace qb::server {
namespace {

using nlohmann::json;

// The member of the first object that has it.
json member_of_first(std::initializer_list<const json*> objects, std::string_view name) {
  // Null pointers in the list are skipped. The result is a copy, and JSON null when no object has
  // the member.
  for (const json* object : objects)
    if (const json* found = object ? member(*object, name) : nullptr) return *found;
  return nullptr;
}

// The first present member value; a present null counts as found.
const json* first_present(std::initializer_list<std::pair<const json*, std::string_view>> lookups) {
  // The object pointers must not be null here, unlike in member_of_first. The result points into
  // those objects, so they must outlive it.
  for (auto [object, name] : lookups)
    if (const json* found = member(*object, name)) return found;
  return nullptr;
}

std::expected<std::string, Response> import_netease_cookie(std::string_view text, const ServiceSettings&) {
  return std::string(text);
}

}  // namespace

json netease_cookie_status(std::string_view cookie_text) {
  CookieLogin login;
  // Presence of the cookie name decides; its value is not examined and the service is not asked.
  login.logged_in = parse_cookie_map(cookie_text).contains(std::string_view("MUSIC_U"));
  return cookie_login_record(Provider::netease, cookie_text, std::move(login));
}

std::optional<json> netease_profile_status(const StatePtr& state) {
  auto api = netease_account(state);
  auto reply = account_reply(api.login_status());
  if (!reply) return std::nullopt;

  const json* data = member(*reply, "data");
  // Without a "data" member `d` is the reply itself, and the two lookups below then search the
  // same object twice.
  const json& d = data ? *data : *reply;
  const json profile = member_of_first({&d, &*reply}, "profile");
  const json account = member_of_first({&d, &*reply}, "account");

  const json* user_id = first_present({{&profile, "userId"},
                                       {&profile, "user_id"},
                                       {&profile, "id"},
                                       {&account, "userId"},
                                       {&account, "id"}});
  // A present null ends the search above: a profile with "userId" null gives no record even if the
  // account has an id.
  if (!user_id || user_id->is_null()) return std::nullopt;

  // Optional, unlike the login status: if this call fails the reply stays null, and the level is
  // judged from the profile and the account.
  json membership_reply = nullptr;
  if (auto vip = account_reply(api.vip_info(*user_id))) membership_reply = std::move(*vip);

  // The defaults below apply only when neither name is present; a null nickname is passed on as
  // null.
  const json* nickname = first_present({{&profile, "nickname"}, {&profile, "userName"}});
  const json* avatar = first_present({{&profile, "avatarUrl"}, {&profile, "avatar"}});
  json record{{"provider", "netease"},
              {"loggedIn", true},
              {"hasCookie", true},
              {"userId", *user_id},
              {"nickname", nickname ? *nickname : json("网易云用户")},
              {"avatar", avatar ? *avatar : json(nullptr)}};
  return merge_json(std::move(record), normalize_netease_vip(profile, account, membership_reply));
}

Response netease_status_value(const StatePtr& state) {
  const std::string cookie = state->cookie(Provider::netease);
  Response fallback = json_response(netease_cookie_status(cookie));
  // An empty cookie is answered without a call to the account client.
  if (cookie.empty()) return fallback;
  if (auto profile = netease_profile_status(state)) return json_response(*profile);
  return fallback;
}

const AccountOps kNeteaseAccount{Provider::netease, &netease_cookie_status, &netease_status_value,
                                 &import_netease_cookie};

}  // namespace qb::server
