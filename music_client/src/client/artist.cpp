/*
 * Loads an artist's details and one page of their songs from either service in a single request.
 * The id is checked first, then the token is matched to the asked service, and only then does the
 * request go out. The decoded reply is handed to that service's record converter, which builds the
 * common result. Each failing step returns its error at once, so nothing after it runs.
 */
#include "client/checks.hpp"
#include "client/core.hpp"
#include "client/paging.hpp"
#include "music_client/client.hpp"
#include "platform/netease/records.hpp"
#include "platform/tencent/records.hpp"

namespace qb::music {

using nlohmann::json;

std::expected<ArtistDetailResult, MusicClientError> MusicClient::get_artist_detail(Platform platform,
                                                                                   std::optional<std::string_view> id,
                                                                                   std::uint64_t offset,
                                                                                   std::uint64_t limit,
                                                                                   const LoginToken* token) const {
  // An absent or blank id ends the call here, before any network traffic.
  auto checked = require_id(id);
  if (!checked) return std::unexpected(checked.error());
  const std::string artist(*checked);

  if (platform == Platform::Netease) {
    auto t = detail::netease_token(token);
    if (!t) return std::unexpected(t.error());
    // One batch request; each sub-request's parameters travel as JSON text.
    json params{{"/api/artist/head/info/get", compact_json(json{{"id", artist}})},
                {"/api/v2/artist/songs", compact_json(json{{"id", artist}, {"limit", limit}, {"offset", offset}})}};
    auto reply = netease::eapi_request<netease::NArtistDetailResponse>(*core_, "/api/batch", std::move(params), *t);
    if (!reply) return std::unexpected(reply.error());
    return netease::to_artist_result(std::move(*reply));
  }

  auto t = detail::tencent_token(token);
  if (!t) return std::unexpected(t.error());
  // Two named calls share one body, so profile and songs arrive in one reply.
  json body{
      {"singer_info",
       {{"module", "music.musichallSinger.SingerInfoInter"},
        {"method", "GetSingerDetail"},
        {"param",
         {{"singer_mids", json::array({artist})}, {"pic", 0}, {"group_singer", 0}, {"wiki_singer", 1}, {"ex_singer", 1}}}}},
      {"singer_songs",
       {{"module", "music.musichallSong.SongListInter"},
        {"method", "GetSingerSongList"},
        {"param", {{"singerMid", artist}, {"begin", offset}, {"num", limit}, {"order", 1}}}}}};
  auto reply = tencent::signed_request<tencent::TSingerDetailResponse>(*core_, std::move(body), *t);
  if (!reply) return std::unexpected(reply.error());
  // The songs covered up to the end of this page, counted from the first: offset 30 with limit 30
  // gives 60. The sum saturates, so huge caller values cannot wrap to a small count.
  return tencent::to_artist_result(std::move(*reply), detail::fetched_count(offset, limit), core_->qq_image_base);
}

}  // namespace qb::music
