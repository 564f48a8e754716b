/*
 * Finds the hash to ask for, derives the request key, fetches the tracker's reply and takes the
 * play address out of it. The quality is settled first, because the key is a digest over the
 * chosen hash. Having no address is an ordinary result, an empty string, while a failed request is
 * reported as an error.
 */
#include "kugou/song_url.hpp"

#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "kugou/fetch.hpp"
#include "kugou/gateway.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

// The search resumes where the marker stood, as the following text has moved there, so adjacent
// markers are both removed. The marker must not be empty: an empty one is found at the same place
// for ever.
void erase_all(std::string& text, std::string_view marker) {
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
    text.erase(at, marker.size());
}

// A non-blank string, or the first string element of an array when that is non-blank.
const std::string* address_of(const nlohmann::json* value) {
  if (!value) return nullptr;
  if (value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    return text::is_blank(s) ? nullptr : &s;
  }
  if (value->is_array()) {
    for (const auto& element : *value) {
      if (!element.is_string()) continue;
      const auto& s = element.get_ref<const std::string&>();
      // The first string element decides and a blank one ends the search: [5, "a"] gives "a", but
      // ["", "a"] gives nothing.
      return text::is_blank(s) ? nullptr : &s;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<std::string_view> kugou_quality_ladder(std::string_view requested) {
  static constexpr std::string_view kLadder[] = {"jymaster", "hires", "lossless", "exhigh", "standard"};
  // The last word is left out of the loop because the fallback returns the same one-word list for
  // it. "lossless" gives lossless, exhigh, standard. The views point into the static table and
  // stay valid after the return.
  for (std::size_t i = 0; i + 1 < std::size(kLadder); ++i)
    if (requested == kLadder[i]) return {std::begin(kLadder) + i, std::end(kLadder)};
  return {"standard"};
}

KugouResolvedQuality resolve_kugou_quality(std::string_view requested, const nlohmann::json& quality_hashes,
                                           const std::string& upper_hash) {
  if (quality_hashes.is_object()) {
    for (std::string_view word : kugou_quality_ladder(requested)) {
      const auto* hash = member(quality_hashes, word);
      if (hash && hash->is_string() && !text::is_blank(hash->get_ref<const std::string&>()))
        return {std::string(word), text::to_upper(text::trim(hash->get_ref<const std::string&>()))};
    }
  }
  // The level stays the requested word here, even one outside the ladder.
  return {std::string(requested), upper_hash};
}

std::string kugou_tracker_key(std::string_view hash, std::string_view salt, std::string_view mid,
                              std::string_view user_id) {
  // The parts are joined without separators, so their order and exact text, including the letter
  // case of the hash, decide the digest.
  std::string text(hash);
  text.append(salt).append(kKugouAppId).append(mid).append(user_id);
  return crypto::md5_hex(text);
}

std::string kugou_playable_url(const nlohmann::json& reply) {
  const nlohmann::json* data = member(reply, "data");
  // Once "data" is present the outer members are not tried, even if it holds no address.
  const nlohmann::json& source = data ? *data : reply;
  for (std::string_view name : {"play_url", "play_backup_url", "url", "src", "backup_url"})
    if (const std::string* address = address_of(member(source, name))) return *address;
  return {};
}

std::expected<nlohmann::json, std::string> kugou_fetch_text(const std::string& play_cookie, const ApiState& state,
                                                            const std::string& url) {
  http::Request request;
  request.url = url;
  request.headers.add("User-Agent", std::string(kKugouAppUserAgent));
  request.headers.add("Cookie", play_cookie);
  auto answer = kugou_send(state, request);
  if (!answer) return std::unexpected(answer.error());
  std::string body = kugou_body_text(*answer);
  // The markers go before the trim, so white space between a marker and the JSON is trimmed too.
  erase_all(body, "<!--KG_TAG_RES_START-->");
  erase_all(body, "<!--KG_TAG_RES_END-->");
  return parse_json_text(text::trim(body)).value_or(nlohmann::json(nullptr));
}

}  // namespace qb::server
