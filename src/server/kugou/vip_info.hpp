#pragma once
// The Kugou membership of a cookie text, asked of Kugou's membership host and kept for five
// minutes in ApiState's one-entry cache. Never fails: a failure is the record of no
// membership, cached like a success.

#include <cstdint>
#include <string_view>

#include "accounts/membership.hpp"
#include "state/api_state.hpp"

namespace qb::server {

inline constexpr std::uint64_t kKugouVipCacheMs = 300'000;

MembershipJson kugou_vip_info(ApiState& state, std::string_view cookie_text);
// The same at a given Unix time in milliseconds (the clock of the cache).
MembershipJson kugou_vip_info_at(ApiState& state, std::string_view cookie_text, std::uint64_t now_ms);

}  // namespace qb::server
