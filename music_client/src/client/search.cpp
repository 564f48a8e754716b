/*
 * Searches songs by keyword on either service and returns both replies in the same result type.
 * The keyword is checked first, then the login token is narrowed to the chosen service, and only
 * then is one request sent and its reply converted. The first step that fails ends the call with
 * its own error.
 */
#include "client/checks.hpp"
#include "client/core.hpp"
#include "client/paging.hpp"
#include "music_client/client.hpp"
#include "platform/netease/records.hpp"
#include "platform/tencent/records.hpp"

namespace qb::music {

using nlohmann::json;

std::expected<SearchSongResult, MusicClientError> MusicClient::search_songs(Platform platform,
                                                                            std::optional<std::string_view> keyword,
                                                                            std::uint64_t offset, std::uint64_t limit,
                                                                            const LoginToken* token) const {
  auto checked = require_keyword(keyword);
  if (!checked) return std::unexpected(checked.error());
  const std::string words(*checked);

  if (platform == Platform::Netease) {
    auto t = detail::netease_token(token);
    if (!t) return std::unexpected(t.error());
    json params{{"s", words}, {"type", 1}, {"limit", limit}, {"offset", offset}, {"total", true}};
    auto reply = netease::eapi_request<netease::NSearchSongResponse>(*core_, "/api/cloudsearch/pc", std::move(params), *t);
    if (!reply) return std::unexpected(reply.error());
    // The second argument is what to_search_result compares with the service's total: has_more
    // holds only while the total is above it.
    return netease::to_search_result(std::move(*reply), detail::fetched_count(offset, limit));
  }

  // Reached for every platform value other than Netease.
  auto t = detail::tencent_token(token);
  if (!t) return std::unexpected(t.error());
  // QQ Music takes a page number where Netease takes an offset, so offset and limit are turned
  // into page_num here, with limit as the page size.
  json param{{"grp", 0},
             {"num_per_page", limit},
             {"page_num", detail::qq_page_number(offset, limit)},
             {"query", words},
             {"search_type", 0},
             {"searchid", tencent::get_search_id()}};
  json body{{"result",
             {{"module", "music.search.SearchCgiService"}, {"method", "DoSearchForQQMusicDesktop"}, {"param", std::move(param)}}}};
  auto reply = tencent::signed_request<tencent::TSearchResponse>(*core_, std::move(body), *t, "search");
  if (!reply) return std::unexpected(reply.error());
  return tencent::to_search_result(std::move(*reply), core_->qq_image_base);
}

}  // namespace qb::music
