/*
 * Serves the NetEase playlist routes: listing the user's playlists, reading one with its songs,
 * creating one and adding songs to one. Each handler checks its input or login first, calls the
 * account client, and reshapes the parsed reply into the page's own objects through the mapping
 * helpers. A failed call or unreadable JSON becomes a 502, except that a failed batch of song
 * details is skipped. Reading a playlist's songs is the one route here that asks for no login.
 */
#include "routes/netease_playlists.hpp"

#include <cstdint>
#include <limits>
#include <span>

#include "core/id_list.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "core/route_params.hpp"
#include "netease/account.hpp"
#include "netease/song.hpp"
#include "netease/user.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

namespace {

constexpr std::uint64_t kDefaultPlaylists = 60;
constexpr std::uint64_t kMinPlaylists = 12;
constexpr std::uint64_t kMaxPlaylists = 100;

Response login_required() { return json_error(401, json{{"error", "LOGIN_REQUIRED"}, {"loggedIn", false}}); }

// Folds a failed call and malformed JSON into one error text, so callers test a single result. The
// text is copied into a std::string, so the result owns it.
std::expected<json, std::string> reply_json(const account::ApiResult& body) {
  if (!body) return std::unexpected(std::string(account::message(body.error())));
  json reply = json::parse(*body, nullptr, false);
  if (reply.is_discarded()) return std::unexpected(std::string(account::message(account::ApiErr::DeserializeErr)));
  return reply;
}

// A missing value or one that is not an array counts as an empty list. The elements are copied, so
// callers may move them out without touching the reply.
std::vector<json> list_of(const json* value) {
  if (!value || !value->is_array()) return {};
  return value->get<std::vector<json>>();
}

// The song ids of an add-song request as given: the body's "id", else its "ids" (a text, or
// a number written in decimal); otherwise the query's "id", else "ids".
std::string add_song_id_text(const json& body, const Request& request) {
  const json* given = first_member(body, {"id", "ids"});
  if (given) {
    if (given->is_string()) return given->get<std::string>();
    // Just one body value is considered: if it is neither text nor a non-negative integer, the
    // query decides.
    if (auto n = non_negative_integer(given)) return std::to_string(*n);
  }
  return query_text(request, "id", "ids");
}

// Signed reading of the service's "code"; anything that is not a whole number in range is 200.
bool reports_success(const json* code) {
  // A reply without a "code" counts as success.
  if (!code) return true;
  if (code->is_number_unsigned())
    return code->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) || code->get<std::uint64_t>() == 200;
  // Must come after the unsigned test, since is_number_integer is true for unsigned numbers too.
  // The parser stores non-negative integers as unsigned, so for a parsed reply this branch sees
  // negative codes such as -1, which are failures.
  if (code->is_number_integer()) return code->get<std::int64_t>() == 200;
  return true;
}

}  // namespace

// Values are copied with whatever JSON type the service gave them; the nested creator object is
// reduced to its nickname.
json map_ncm_playlist(const json& playlist) {
  return json{{"cover", copy_or_null(member(playlist, "coverImgUrl"))},
              {"creator", copy_or_null(member_path(playlist, {"creator", "nickname"}))},
              {"id", copy_or_null(member(playlist, "id"))},
              {"name", copy_or_null(member(playlist, "name"))},
              {"playCount", copy_or_null(member(playlist, "playCount"))},
              {"specialType", copy_or_null(member(playlist, "specialType"))},
              {"subscribed", copy_or_null(member(playlist, "subscribed"))},
              {"trackCount", copy_or_null(member(playlist, "trackCount"))}};
}

std::vector<json> collect_ncm_playlists(const std::vector<json>& playlists) {
  std::vector<json> out;
  out.reserve(playlists.size());
  for (const auto& p : playlists) out.push_back(map_ncm_playlist(p));
  return out;
}

// Entries without a usable id are dropped and repeated ids are kept, so the result can be shorter
// than the input.
std::vector<std::uint64_t> collect_track_ids(const std::vector<json>& track_ids) {
  std::vector<std::uint64_t> out;
  for (const auto& entry : track_ids)
    if (auto id = non_negative_integer(member(entry, "id"))) out.push_back(*id);
  return out;
}

Response user_playlists(const StatePtr& state, Request& request) {
  auto user = netease_user_id(state);
  // Being logged out is an ordinary answer with an empty list here, not the 401 that the changing
  // routes give.
  if (!user) return json_response(json{{"loggedIn", false}, {"playlists", json::array()}});
  const std::uint64_t limit = query_count(request, "limit", kDefaultPlaylists, kMinPlaylists, kMaxPlaylists);

  // One request from offset 0: playlists beyond the limit are not fetched.
  auto reply = reply_json(ncm(state).user_playlist(user->id, json{{"limit", limit}, {"offset", 0}}));
  if (!reply)
    return json_error(502, json{{"error", reply.error()}, {"loggedIn", true}, {"playlists", json::array()}});
  return json_response(json{{"loggedIn", true},
                            {"playlists", collect_ncm_playlists(list_of(member(*reply, "playlist")))},
                            {"userId", user->id}});
}

Response playlist_tracks(const StatePtr& state, Request& request) {
  const std::uint64_t id = query_number(request, "id", 0);
  if (id == 0) return json_error(400, json{{"error", "Missing playlist id"}, {"tracks", json::array()}});

  // Parsed here instead of through reply_json so that an unreadable answer gets its own error
  // text.
  auto body = ncm(state).playlist_detail(id, json{{"s", 0}});
  if (!body)
    return json_error(502, json{{"error", std::string(account::message(body.error()))}, {"tracks", json::array()}});
  json reply = json::parse(*body, nullptr, false);
  if (reply.is_discarded())
    return json_error(502, json{{"error", "Invalid playlist response"}, {"tracks", json::array()}});

  const json playlist = copy_or_null(member(reply, "playlist"));
  std::vector<json> tracks = list_of(member(playlist, "tracks"));
  const std::vector<std::uint64_t> ids = collect_track_ids(list_of(member(playlist, "trackIds")));

  // Long playlists arrive with only their first tracks in full: fetch the details of all ids.
  if (tracks.size() < ids.size()) {
    // All ids are fetched again, not just the missing ones, because the result replaces the track
    // list as a whole. With 1200 ids the batches start at 0, 500 and 1000 and hold 500, 500 and
    // 200 ids.
    std::vector<json> collected;
    const std::span<const std::uint64_t> all(ids);
    for (std::size_t start = 0; start < all.size(); start += kSongDetailBatch) {
      auto batch = all.subspan(start, std::min(kSongDetailBatch, all.size() - start));
      auto detail = reply_json(ncm(state).song_detail(batch));
      if (!detail) continue;  // a failed batch leaves its songs out; the others still count
      // list_of returns a fresh copy, so moving the songs out of it is harmless to the reply.
      for (auto& song : list_of(member(*detail, "songs"))) collected.push_back(std::move(song));
    }
    // If no batch yields a song, the partial tracks from the first reply are kept rather than
    // answering with none.
    if (!collected.empty()) tracks = std::move(collected);
  }

  std::vector<json> songs = collect_ncm_songs(std::move(tracks));
  const json* own_id = member(playlist, "id");
  // The service's own count is preferred, so it can exceed the number of songs returned when some
  // were left out.
  const json* count = member(playlist, "trackCount");
  json summary{{"cover", copy_or_null(member(playlist, "coverImgUrl"))},
               {"id", own_id ? *own_id : json(id)},
               {"name", copy_or_null(member(playlist, "name"))},
               {"trackCount", count ? *count : json(songs.size())}};
  return json_response(json{{"playlist", std::move(summary)}, {"tracks", std::move(songs)}});
}

Response playlist_create(const StatePtr& state, Request& request) {
  if (!netease_user_id(state)) return login_required();
  const json body = read_json_body(request);

  const std::string name = body_or_query_text(body, request, "name").value_or("");
  const std::string trimmed(text::trim(name));
  const std::uint64_t privacy = body_or_query_number(body, request, "privacy").value_or(0);
  // The test is on the trimmed name, so a name of blanks alone is refused too.
  if (trimmed.empty()) return error_response(400, "Missing playlist name");

  auto reply = reply_json(ncm(state).playlist_create(trimmed, privacy));
  if (!reply) return error_response(502, reply.error());
  // Copied before the reply is moved into "body" below.
  json created = copy_or_null(first_member(*reply, {"playlist", "data"}));
  return json_response(json{{"body", std::move(*reply)}, {"loggedIn", true}, {"playlist", std::move(created)}});
}

Response playlist_add_song(const StatePtr& state, Request& request) {
  if (!netease_user_id(state)) return login_required();
  const json body = read_json_body(request);

  const std::uint64_t pid = body_or_query_number(body, request, "pid").value_or(0);
  const std::string id_text = add_song_id_text(body, request);
  std::vector<std::uint64_t> song_ids;
  // Pieces that do not parse as numbers are skipped without an error: "12,abc,34" adds 12 and 34,
  // while the answer's "id" still echoes the full text.
  for (const auto& piece : split_id_list(id_text))
    if (auto n = parse_number(piece)) song_ids.push_back(*n);
  if (pid == 0 || song_ids.empty()) return error_response(400, "Missing playlist id or song id");

  auto reply = reply_json(ncm(state).playlist_tracks("add", pid, song_ids));
  if (!reply) return json_error(502, json{{"error", reply.error()}, {"success", false}});
  // This pointer looks into the reply, so both the success test and the copy must be done before
  // the reply is moved into "body".
  const json* code = member(*reply, "code");
  const bool success = reports_success(code);
  json code_value = copy_or_null(code);
  return json_response(json{{"body", std::move(*reply)},
                            {"code", std::move(code_value)},
                            {"id", id_text},
                            {"loggedIn", true},
                            {"pid", pid},
                            {"success", success}});
}

}  // namespace qb::server
