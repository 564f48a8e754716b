/*
 * Asks NetEase which account is logged in and hands back its id with a copy of its profile.
 */
#include "netease/user.hpp"

#include "core/json_pick.hpp"
#include "netease/account.hpp"

namespace qb::server {

std::optional<NeteaseUser> netease_user_id(const StatePtr& state) {
  auto body = ncm(state).login_status();
  if (!body) return std::nullopt;
  auto reply = nlohmann::json::parse(*body, nullptr, false);
  if (reply.is_discarded()) return std::nullopt;

  // A profile inside "data" wins and a top-level one is the fallback. Both pointers lead into the
  // local `reply`, so the profile is copied out on return.
  const nlohmann::json* data = member(reply, "data");
  const nlohmann::json* profile = member(data ? *data : reply, "profile");
  if (!profile) profile = member(reply, "profile");
  if (!profile) return std::nullopt;
  auto id = non_negative_integer(member(*profile, "userId"));
  if (!id) return std::nullopt;
  return NeteaseUser{*id, *profile};
}

}  // namespace qb::server
