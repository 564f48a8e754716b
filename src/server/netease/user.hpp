#pragma once
// Who the stored NetEase cookie belongs to, asked of the service itself.

#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "state/api_state.hpp"

namespace qb::server {

struct NeteaseUser {
  std::uint64_t id = 0;
  nlohmann::json profile;  // the account profile as the service answered it
};

// The login-status call through a fresh account client. Nothing when the call fails, its body
// is not JSON, it carries no profile (under "data" or at the top level) or the profile's
// "userId" is not a non-negative integer (a logged-out cookie answers a null profile).
std::optional<NeteaseUser> netease_user_id(const StatePtr& state);

}  // namespace qb::server
