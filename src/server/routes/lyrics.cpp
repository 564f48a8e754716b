/*
 * Both lyric routes run through one function and differ only in the platform they pass to the
 * shared music client. The id is checked before the client is called, and a client error is logged
 * together with its request before it becomes a 502.
 */
#include "routes/lyrics.hpp"

#include <string_view>

#include "core/json_reply.hpp"
#include "core/route_params.hpp"

namespace qb::server {
namespace {

// Names this server as the lyric's producer; nothing reads it.
constexpr std::string_view kLyricSource = "quillbeat";

}  // namespace

Response lyric_for_platform(const StatePtr& state, const Request& request, music::Platform platform) {
  const std::string id = query_text(request, "mid", "id");
  if (id.empty()) return json_error(400, json{{"error", "Missing song id"}, {"lyric", ""}});

  auto result = state->music_client->get_lyric(platform, id);
  if (!result) {
    state->log.request_failed(request, result.error());
    return json_error(502, json{{"error", result.error().message()}, {"lyric", ""}});
  }

  // A missing translation becomes an empty string and "yrc" is always empty, so the page finds the
  // same string fields for either platform.
  return json_response(json{{"lyric", std::move(result->lyric)},
                            {"source", kLyricSource},
                            {"tlyric", result->trans.value_or(std::string())},
                            {"yrc", ""}});
}

Response lyric(const StatePtr& state, Request& request) {
  return lyric_for_platform(state, request, music::Platform::Netease);
}

Response qq_lyric(const StatePtr& state, Request& request) {
  return lyric_for_platform(state, request, music::Platform::Tencent);
}

}  // namespace qb::server
