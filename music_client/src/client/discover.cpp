// Recommended playlists and toplists: no arguments beyond the token, no paging.

#include "client/checks.hpp"
#include "client/core.hpp"
#include "music_client/client.hpp"
#include "platform/netease/records.hpp"
#include "platform/tencent/records.hpp"

namespace qb::music {

using nlohmann::json;

// The two unnamed numbers are accepted but not used: both services are asked with fixed arguments,
// so a caller that changes them gets the same request. A missing token is not an error; a token of
// the other service is, and it stops the call before any request.
std::expected<RecommendPlaylistResult, MusicClientError> MusicClient::recommend_playlists(Platform platform,
                                                                                         const LoginToken* token,
                                                                                         std::uint64_t,
                                                                                         std::uint64_t) const {
  if (platform == Platform::Netease) {
    auto t = detail::netease_token(token);
    if (!t) return std::unexpected(t.error());
    // The value of "blockCodeOrderList" is a string that itself contains JSON text, not a JSON
    // array. Replacing it with a json::array would change what goes over the wire.
    json params{{"pageCode", "HOME_RECOMMEND_PAGE"},
                {"cursor", 1},
                {"refresh", true},
                {"blockCodeOrderList", R"(["PAGE_RECOMMEND_SPECIAL_CLOUD_VILLAGE_PLAYLIST"])"}};
    auto reply = netease::eapi_request<netease::NRecommendPlaylistResponse>(*core_, "/api/link/page/rcmd/resource/show",
                                                                            std::move(params), *t);
    if (!reply) return std::unexpected(reply.error());
    return netease::to_recommend_result(std::move(*reply));
  }

  // Reached only for QQ Music, because every path of the branch above returns.
  auto t = detail::tencent_token(token);
  if (!t) return std::unexpected(t.error());
  // json::array() makes the two lists explicit empty arrays; a default-constructed json value
  // would be sent as null.
  json param{{"direction", 0}, {"page", 1}, {"v_cache", json::array()}, {"v_uniq", json::array()}, {"s_num", 0}};
  json body{{"result", {{"module", "music.recommend.RecommendFeed"}, {"method", "get_recommend_feed"}, {"param", std::move(param)}}}};
  auto reply = tencent::signed_request<tencent::TRecommendSonglistResponse>(*core_, std::move(body), *t);
  if (!reply) return std::unexpected(reply.error());
  return tencent::to_recommend_result(std::move(*reply));
}

// Takes two unused numbers like recommend_playlists, and checks the token in the same way before
// sending.
std::expected<ToplistListResult, MusicClientError> MusicClient::get_toplists(Platform platform, const LoginToken* token,
                                                                             std::uint64_t, std::uint64_t) const {
  if (platform == Platform::Netease) {
    auto t = detail::netease_token(token);
    if (!t) return std::unexpected(t.error());
    // There are no parameters, but the body must still be an object: json::object() is written as
    // {} where a default-constructed value would be null.
    auto reply = netease::eapi_request<netease::NToplistResponse>(*core_, "/api/toplist/detail/v2", json::object(), *t);
    if (!reply) return std::unexpected(reply.error());
    return netease::to_toplist_result(std::move(*reply));
  }

  auto t = detail::tencent_token(token);
  if (!t) return std::unexpected(t.error());
  json body{{"result", {{"module", "music.musicToplist.Toplist"}, {"method", "GetAll"}, {"param", json::object()}}}};
  auto reply = tencent::signed_request<tencent::TToplistResponse>(*core_, std::move(body), *t);
  if (!reply) return std::unexpected(reply.error());
  return tencent::to_toplist_result(std::move(*reply));
}

}  // namespace qb::music
