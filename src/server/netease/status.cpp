#include "netease/status.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "accounts/login_status.hpp"
#include "accounts/membership.hpp"
#include "core/json_reply.hpp"
#include "netease/account.hpp"

namespace qb::server {
namespace {

using nlohmann::json;

const json* find_member(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// The member of the first object that has it.
json first_member(std::initializer_list<const json*> objects, std::string_view name) {
  for (const json* object : objects)
    if (const json* found = object ? find_member(*object, name) : nullptr) return *found;
  return nullptr;
}

// The first present member value; a present null counts as found.
const json* first_present(std::initializer_list<std::pair<const json*, std::string_view>> lookups) {
  for (auto [object, name] : lookups)
    if (const json* found = find_member(*object, name)) return found;
  return nullptr;
}

std::optional<json> parse_reply(const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<json> netease_profile_status(const StatePtr& state) {
  auto api = ncm(state);
  auto body = api.login_status();
  if (!body) return std::nullopt;
  auto reply = parse_reply(*body);
  if (!reply) return std::nullopt;

  const json* data = find_member(*reply, "data");
  const json& d = data ? *data : *reply;
  const json profile = first_member({&d, &*reply}, "profile");
  const json account = first_member({&d, &*reply}, "account");

  const json* user_id = first_present({{&profile, "userId"},
                                       {&profile, "user_id"},
                                       {&profile, "id"},
                                       {&account, "userId"},
                                       {&account, "id"}});
  if (!user_id || user_id->is_null()) return std::nullopt;

  json membership_reply = nullptr;
  if (auto vip = api.vip_info(*user_id))
    if (auto parsed = parse_reply(*vip)) membership_reply = std::move(*parsed);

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
  Response fallback = login_status_response(state, "netease");
  if (state->cookie("netease").empty()) return fallback;
  if (auto profile = netease_profile_status(state)) return json_response(*profile);
  return fallback;
}

}  // namespace qb::server
