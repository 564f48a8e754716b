#include "routes/search.hpp"

#include "core/json_reply.hpp"
#include "core/route_params.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

constexpr std::uint64_t kDefaultLimit = 30;
constexpr std::uint64_t kMaxLimit = 100;
// Names this server as the lyric's producer; nothing reads it.
constexpr std::string_view kLyricSource = "quillbeat";

}  // namespace

Response search_for_platform(const StatePtr& state, const Request& request, music::Platform platform,
                             std::string_view platform_name) {
  const std::string keyword = query_text(request, "keywords", "keyword");
  const std::uint64_t limit = query_count(request, "limit", kDefaultLimit, 1, kMaxLimit);
  if (text::is_blank(keyword)) return json_error(400, json{{"error", "Missing keywords"}, {"songs", json::array()}});

  auto result = state->music_client->search_songs(platform, keyword, 0, limit);
  if (!result) return json_error(502, json{{"error", result.error().message()}, {"songs", json::array()}});

  json songs = json::array();
  for (auto& song : result->songs) songs.push_back(platform_song(std::move(song), platform_name));
  return json_response(json{{"more", result->has_more}, {"songs", std::move(songs)}});
}

Response lyric_for_platform(const StatePtr& state, const Request& request, music::Platform platform) {
  const std::string id = query_text(request, "mid", "id");
  if (id.empty()) return json_error(400, json{{"error", "Missing song id"}, {"lyric", ""}});

  auto result = state->music_client->get_lyric(platform, id);
  if (!result) return json_error(502, json{{"error", result.error().message()}, {"lyric", ""}});

  return json_response(json{{"lyric", std::move(result->lyric)},
                            {"source", kLyricSource},
                            {"tlyric", result->trans.value_or(std::string())},
                            {"yrc", ""}});
}

Response search(const StatePtr& state, Request& request) {
  return search_for_platform(state, request, music::Platform::Netease, "netease");
}

Response qq_search(const StatePtr& state, Request& request) {
  return search_for_platform(state, request, music::Platform::Tencent, "qq");
}

Response lyric(const StatePtr& state, Request& request) {
  return lyric_for_platform(state, request, music::Platform::Netease);
}

Response qq_lyric(const StatePtr& state, Request& request) {
  return lyric_for_platform(state, request, music::Platform::Tencent);
}

}  // namespace qb::server
