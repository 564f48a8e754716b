/*
 * Searches one service for songs and answers with the page's song objects. The two handlers only
 * choose the platform and the name given to platform_song(); search_for_platform() does the rest:
 * it reads the query, refuses blank keywords, asks the client library and converts the songs.
 */
#include "routes/search.hpp"

#include "core/json_reply.hpp"
#include "songs/platform_song.hpp"
#include "core/route_params.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

constexpr std::uint64_t kDefaultLimit = 30;
constexpr std::uint64_t kMaxLimit = 100;

}  // namespace

Response search_for_platform(const StatePtr& state, const Request& request, music::Platform platform,
                             std::string_view platform_name) {
  const std::string keyword = query_text(request, "keywords", "keyword");
  const std::uint64_t limit = query_count(request, "limit", kDefaultLimit, 1, kMaxLimit);
  // Tested before the client is called, so blank keywords cost no request to the service.
  if (text::is_blank(keyword)) return json_error(400, json{{"error", "Missing keywords"}, {"songs", json::array()}});

  auto result = state->music_client->search_songs(platform, keyword, 0, limit);
  if (!result) {
    state->log.request_failed(request, result.error());
    return json_error(502, json{{"error", result.error().message()}, {"songs", json::array()}});
  }

  json songs = json::array();
  // Each song is moved out of the result, so result->songs must not be read after this loop;
  // has_more is untouched.
  for (auto& song : result->songs) songs.push_back(platform_song(std::move(song), platform_name));
  return json_response(json{{"more", result->has_more}, {"songs", std::move(songs)}});
}

Response search(const StatePtr& state, Request& request) {
  return search_for_platform(state, request, music::Platform::Netease, "netease");
}

Response qq_search(const StatePtr& state, Request& request) {
  return search_for_platform(state, request, music::Platform::Tencent, "qq");
}

}  // namespace qb::server
