/*
 * Fetches a lyric in two calls: a search by song hash gives candidates, then the first candidate's
 * id and accesskey download the text, which is decoded before it goes into the reply. A failure of
 * either call ends the request with 502. A search without a usable candidate counts as an answer,
 * not a failure, and gives 200 with empty lyric fields.
 */
#include "routes/kugou_lyric.hpp"

#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "kugou/lyrics.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

json empty_lyric(json extra = json::object()) {
  return merge_json(json{{"lyric", ""}, {"provider", "kugou"}, {"source", "kugou-empty"}, {"tlyric", ""}, {"yrc", ""}},
                    std::move(extra));
}

}  // namespace

Response kugou_lyric(const StatePtr& state, Request& request) {
  const std::string hash = text::to_upper(request.param("hash") ? *request.param("hash") : std::string());
  if (hash.empty()) return json_error(400, json{{"error", "Missing Kugou hash"}, {"lyric", ""}, {"provider", "kugou"}});

  std::optional<std::string> duration;
  if (const std::string* value = request.param("duration")) duration = *value;
  auto search = kugou_lyric_get(*state, kugou_lyric_search_url(*state, hash, duration));
  if (!search) return json_error(502, json{{"error", search.error()}, {"lyric", ""}});

  // Each step passes null on, so a missing, non-array or empty "candidates" ends in the same empty
  // reply as a candidate without an id.
  const json* candidates = member(*search, "candidates");
  const json* candidate = candidates && candidates->is_array() && !candidates->empty() ? &candidates->front() : nullptr;
  const json* id = candidate ? member(*candidate, "id") : nullptr;
  // The id must be a non-empty JSON string; a numeric id is treated as no match.
  if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) return json_response(empty_lyric());
  const json* accesskey = member(*candidate, "accesskey");

  // A candidate without a string accesskey is still tried, with an empty one.
  auto download = kugou_lyric_get(
      *state, kugou_lyric_download_url(*state, id->get<std::string>(),
                                       accesskey && accesskey->is_string() ? accesskey->get<std::string>() : ""));
  if (!download) return json_error(502, json{{"error", download.error()}, {"lyric", ""}});

  const json* content = member(*download, "content");
  const std::string text = content && content->is_string() ? content->get<std::string>() : std::string();
  // Unlike the reply for a search without a match, this one carries the hash, even when the
  // downloaded content is empty.
  return json_response(json{{"hash", hash},
                            {"lyric", text.empty() ? std::string() : kugou_decode_lyric(text)},
                            {"provider", "kugou"},
                            {"source", text.empty() ? "kugou-empty" : "kugou-lyrics"},
                            {"tlyric", ""},
                            {"yrc", ""}});
}

}  // namespace qb::server
