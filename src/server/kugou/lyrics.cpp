/*
 * Builds the lyric search and download URLs, fetches either as JSON and unpacks the lyric text.
 * The order is search, then download with the id and accesskey of a candidate, then
 * kugou_decode_lyric on the content received.
 */
#include "kugou/lyrics.hpp"

#include "kugou/fetch.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

std::string kugou_lyric_search_url(const ApiState& state, const std::string& upper_hash,
                                   const std::optional<std::string>& duration) {
  std::vector<std::pair<std::string, std::string>> query = {
      {"ver", "1"}, {"man", "yes"}, {"client", "pc"}, {"hash", upper_hash}};
  if (duration) query.emplace_back("duration", *duration);
  return state.settings->endpoint("kugou_lyrics") + "/search?" + text::form_encode(query);
}

std::string kugou_lyric_download_url(const ApiState& state, const std::string& id, const std::string& accesskey) {
  return state.settings->endpoint("kugou_lyrics") + "/download?" +
         text::form_encode({{"ver", "1"}, {"client", "pc"}, {"id", id}, {"accesskey", accesskey}, {"fmt", "lrc"},
                            {"charset", "utf8"}});
}

std::expected<nlohmann::json, std::string> kugou_lyric_get(const ApiState& state, const std::string& url) {
  http::Request request;
  request.url = url;
  auto answer = kugou_send(state, request);
  if (!answer) return std::unexpected(answer.error());
  return kugou_body_json(*answer);
}

std::string kugou_decode_lyric(const std::string& content) {
  std::string packed;
  packed.reserve(content.size());
  // Joining the words lets Base64 that is broken over lines decode as one piece: "YWJj", a line
  // break and "ZGVm" give "abcdef".
  for (std::string_view word : text::split_words(content)) packed.append(word);
  auto bytes = crypto::base64_decode_strict(packed);
  // Returns content and not packed, so a lyric that arrives as plain text keeps its spaces and
  // line breaks.
  if (!bytes || !text::is_valid_utf8(*bytes)) return content;
  return std::move(*bytes);
}

}  // namespace qb::server
