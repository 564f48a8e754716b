/*
 * Fetches a song's lyric from either service and returns it in the common record. The id and the
 * token are checked before the request, and the first failure is returned as it is. The caller's
 * id travels alongside the reply into the converter.
 */
#include "client/checks.hpp"
#include "client/core.hpp"
#include "music_client/client.hpp"
#include "platform/netease/records.hpp"
#include "platform/tencent/records.hpp"

namespace qb::music {

using nlohmann::json;

std::expected<LyricResult, MusicClientError> MusicClient::get_lyric(Platform platform, std::optional<std::string_view> id,
                                                                    const LoginToken* token) const {
  auto checked = require_id(id);
  if (!checked) return std::unexpected(checked.error());
  // An own copy, because the id is needed twice: copied into the request JSON, then moved into the
  // result after the reply has arrived.
  std::string song(*checked);

  if (platform == Platform::Netease) {
    auto t = detail::netease_token(token);
    if (!t) return std::unexpected(t.error());
    json params{{"id", song}, {"lv", -1}, {"tv", -1}};
    auto reply = netease::eapi_request<netease::NLyricResponse>(*core_, "/api/song/lyric/v1", std::move(params), *t);
    if (!reply) return std::unexpected(reply.error());
    // Moving is fine here, since the request held its own copy of the id.
    return netease::to_lyric_result(std::move(*reply), std::move(song));
  }

  auto t = detail::tencent_token(token);
  if (!t) return std::unexpected(t.error());
  json body{{"result",
             {{"module", "music.musichallSong.PlayLyricInfo"},
              {"method", "GetPlayLyricInfo"},
              {"param", {{"songMID", song}, {"trans", 1}, {"roma", 0}, {"crypt", 0}, {"type", 0}}}}}};
  auto reply = tencent::signed_request<tencent::TLyricResponse>(*core_, std::move(body), *t);
  if (!reply) return std::unexpected(reply.error());
  return tencent::to_lyric_result(std::move(*reply), std::move(song));
}

}  // namespace qb::music
