/*
 * Answers a membership question from the single cache entry in ApiState, or asks the host and
 * replaces that entry. The mutex is free during the request, so callers that miss together may
 * each ask, and the last one to finish leaves its entry.
 */
#include "kugou/vip_info.hpp"

#include <mutex>
#include <shared_mutex>

#include "core/clock.hpp"
#include "kugou/fetch.hpp"

namespace qb::server {

MembershipJson kugou_vip_info(ApiState& state, std::string_view cookie_text) {
  return kugou_vip_info_at(state, cookie_text, unix_now_ms());
}

MembershipJson kugou_vip_info_at(ApiState& state, std::string_view cookie_text, std::uint64_t now_ms) {
  if (cookie_text.empty()) return normalize_kugou_membership(nullptr);
  {
    // The enclosing block releases this shared lock before the unique lock below is taken; holding
    // both on one mutex would deadlock the thread.
    std::shared_lock lock(state.kugou_vip_mutex);
    const auto& entry = state.kugou_vip_cache;
    // A clock set back makes the age negative: it counts as 0.
    if (entry && entry->cookie == cookie_text &&
        (now_ms <= entry->fetched_ms || now_ms - entry->fetched_ms < kKugouVipCacheMs))
      return entry->membership;
  }

  http::Request request;
  request.url = state.settings->endpoint("kugou_vip") + "/recharge/roleinfo";
  request.headers.add("Accept", "*/*");
  request.headers.add("Cookie", std::string(cookie_text));
  auto answer = kugou_send(state, request);
  const nlohmann::json reply = answer ? kugou_body_json(*answer) : nlohmann::json(nullptr);
  MembershipJson record = normalize_kugou_membership(reply);

  std::unique_lock lock(state.kugou_vip_mutex);
  // The age counts from now_ms, taken before the request, not from the arrival of the reply.
  state.kugou_vip_cache = KugouVipCacheEntry{std::string(cookie_text), now_ms, record};
  return record;
}

}  // namespace qb::server
