/*
 * Maps Kugou's playlist entries to the server's uniform playlist records and prepares the call
 * that lists a user's playlists. The user id and token come from cookie lookups that know more
 * names than kugou_credentials_of; kugou_user_playlists_call puts them in both query and body and
 * leaves the shared request fields to kugou_cloudlist_call. Sending the call is left to the
 * caller.
 */
#include "kugou/playlists.hpp"

#include "core/json_reply.hpp"
#include "songs/kugou_track.hpp"
#include "kugou/cloudlist.hpp"
#include "kugou/credentials.hpp"

namespace qb::server {
namespace {

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty: an empty one matches at every position and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string or_default(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

nlohmann::json map_kugou_playlist(const nlohmann::json& playlist) {
  std::string cover =
      first_kugou_string(playlist, {"pic", "img", "cover", "sizable_cover", "list_pic", "avatar"});
  // A cover address may be a template: "a/{size}/b.jpg" becomes "a/240/b.jpg". Text without the
  // mark stays as it is.
  replace_all(cover, "{size}", "240");
  // Creator and name fall back on fixed labels when their text is empty. The id has no such
  // fallback, so a caller can meet an empty one.
  return {
      {"cover", std::move(cover)},
      {"creator", or_default(first_kugou_string(playlist, {"username", "nickname", "user_name"}), "酷狗音乐")},
      {"id", first_kugou_string(playlist, {"listid", "list_id", "global_collection_id", "specialid", "id", "mixsongid"})},
      {"name", or_default(first_kugou_string(playlist, {"name", "listname", "list_name", "specialname", "title",
                                                        "collection_name"}),
                          "酷狗歌单")},
      {"provider", "kugou"},
      {"source", "kugou"},
      {"trackCount", first_kugou_number(playlist, {"count", "song_count", "total", "file_count", "songcount"})},
      {"type", "kugou"},
  };
}

// Nothing is filtered out, so record i belongs to entry i.
std::vector<nlohmann::json> collect_kugou_playlists(const std::vector<nlohmann::json>& playlists) {
  std::vector<nlohmann::json> out;
  out.reserve(playlists.size());
  for (const auto& playlist : playlists) out.push_back(map_kugou_playlist(playlist));
  return out;
}

std::string kugou_playlist_user_id(const CookieMap& cookies) {
  const auto* id = first_cookie_value(cookies, {"userid", "user_id", "uid", "KugooID", "kugou_id", "kugouid", "kg_uid"});
  return id ? *id : std::string();
}

// "key" ranks ahead of "KuGoo" and "t" and is unknown to kugou_credentials_of. A cookie with just
// key=A and t=B gives A here and B there.
std::string kugou_playlist_token(const CookieMap& cookies) {
  const auto* token = first_cookie_value(cookies, {"token", "user_token", "access_token", "key", "KuGoo", "t"});
  return token ? *token : std::string();
}

KugouGatewayCall kugou_user_playlists_call(const ApiState& state, const std::string& user_id,
                                           const std::string& token) {
  // The same values go out twice, as text in the query and with JSON numbers in the body, so a
  // change to one has to be made in the other. The user id stays text in both, unlike in the add
  // and delete bodies. Only page 1 is requested, with a page size of 200.
  KugouParams params = {{"total_ver", "979"}, {"type", "2"},       {"page", "1"},
                        {"pagesize", "200"},  {"userid", user_id}, {"token", token}};
  nlohmann::json body = {{"page", 1},          {"pagesize", 200}, {"token", token},
                         {"total_ver", 979},   {"type", 2},       {"userid", user_id}};
  return kugou_cloudlist_call(state, "/v7/get_all_list", std::move(params), std::move(body));
}

}  // namespace qb::server
