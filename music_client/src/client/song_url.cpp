/*
 * Asks the chosen service for the stream address of one song at a wished quality. Netease receives
 * the quality as a level text, while QQ Music receives a list of candidate file names built from
 * the song's mid, from the wished quality downwards. MusicClient::get_song_url checks the id and
 * narrows the token before it hands over to the service's own function, which sends one request
 * and converts the reply.
 */
#include <array>
#include <vector>

#include "client/checks.hpp"
#include "client/core.hpp"
#include "music_client/client.hpp"
#include "platform/netease/records.hpp"
#include "platform/tencent/records.hpp"

namespace qb::music {
namespace {

using nlohmann::json;

// The two ends of a QQ Music file name; tencent_song_url puts the mid between them.
struct FileKind {
  std::string_view prefix;
  std::string_view extension;
};

// File names asked of QQ Music for a wished quality, best first; RS02 closes every list.
std::vector<FileKind> qq_file_kinds(Quality quality) {
  // The order carries meaning: a quality is an index into this table and everything after it is a
  // fallback. RS02 has to stay last, because tencent_song_url treats the last entry differently.
  static constexpr std::array<FileKind, 7> kAll = {{{"AI00", ".flac"},
                                                    {"Q001", ".flac"},
                                                    {"Q000", ".flac"},
                                                    {"F000", ".flac"},
                                                    {"M800", ".mp3"},
                                                    {"M500", ".mp3"},
                                                    {"RS02", ".mp3"}}};
  std::size_t first = 0;
  switch (quality) {
    case Quality::Jymaster: first = 0; break;
    case Quality::Sky: first = 1; break;
    case Quality::Jyeffect: first = 2; break;
    case Quality::Hires:
    case Quality::Lossless: first = 3; break;
    case Quality::Exhigh: first = 4; break;
    case Quality::Standard: first = 5; break;
  }
  // The tail of the table from the chosen index on. Exhigh gives first = 4 and so M800, M500 and
  // RS02; Standard gives first = 5 and so M500 and RS02.
  return {kAll.begin() + static_cast<std::ptrdiff_t>(first), kAll.end()};
}

std::expected<UrlResult, MusicClientError> netease_song_url(const detail::Core& core, std::string_view id,
                                                            Quality quality, const NeteaseLoginToken* token) {
  // ids is itself a JSON text inside the JSON parameters: id 123 is sent as the string ["123"],
  // not as a nested array.
  json params{{"ids", compact_json(json::array({std::string(id)}))},
              {"level", level_text(quality)},
              {"immerseType", quality == Quality::Sky ? "ste" : "c51"},
              {"encodeType", "aac"}};
  auto reply = netease::eapi_request<netease::NUrlResponse>(core, "/api/song/enhance/player/url/v1", std::move(params), token);
  if (!reply) return std::unexpected(reply.error());
  return netease::to_url_result(std::move(*reply));
}

}  // namespace

namespace tencent {

std::expected<UrlResult, MusicClientError> tencent_song_url(const detail::Core& core, std::string_view mid,
                                                            Quality quality, const TencentLoginToken* token) {
  const auto kinds = qq_file_kinds(quality);
  // Three parallel arrays: entry i of each describes the same candidate, so each pass of the loop
  // must push to all three.
  json filenames = json::array(), mids = json::array(), types = json::array();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const bool last = i + 1 == kinds.size();
    std::string name(kinds[i].prefix);
    name += mid;
    // The mid is written twice except in the last name. For mid "abc" and Standard the names are
    // M500abcabc.mp3 with type 0 and RS02abc.mp3 with type 1.
    if (!last) name += mid;
    name += kinds[i].extension;
    filenames.push_back(std::move(name));
    mids.push_back(std::string(mid));
    types.push_back(last ? 1 : 0);
  }
  // Without a token uin is sent as an empty string rather than left out.
  json param{{"filename", std::move(filenames)},
             {"songmid", std::move(mids)},
             {"songtype", std::move(types)},
             {"guid", tencent_guid()},
             {"uin", token ? std::to_string(token->musicid) : std::string()},
             {"ctx", 0}};
  json body{{"result", {{"module", "music.vkey.GetVkey"}, {"method", "UrlGetVkey"}, {"param", std::move(param)}}}};
  auto reply = signed_request<TUrlResponse>(core, std::move(body), token);
  if (!reply) return std::unexpected(reply.error());
  return to_url_result(std::move(*reply), core.qq_stream_base);
}

}  // namespace tencent

std::expected<UrlResult, MusicClientError> MusicClient::get_song_url(Platform platform, std::optional<std::string_view> id,
                                                                     Quality quality, const LoginToken* token) const {
  auto checked = require_id(id);
  if (!checked) return std::unexpected(checked.error());
  if (platform == Platform::Netease) {
    auto t = detail::netease_token(token);
    if (!t) return std::unexpected(t.error());
    return netease_song_url(*core_, *checked, quality, *t);
  }
  auto t = detail::tencent_token(token);
  if (!t) return std::unexpected(t.error());
  return tencent::tencent_song_url(*core_, *checked, quality, *t);
}

}  // namespace qb::music
