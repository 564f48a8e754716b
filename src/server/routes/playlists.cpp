/*
 * Serves the playlist routes of both music services: NetEase listing, reading, creating and adding
 * songs, and QQ listing and reading. NetEase handlers go through the account client and
 * account_reply; QQ handlers first turn the stored cookie into a login, then query the CGI
 * endpoints with it. Both map the services' differing field names onto similar playlist objects,
 * so the page can treat them alike. The QQ listing merges two endpoints, then filters the joined
 * list for duplicates and unwanted entries.
 */
#include "routes/playlists.hpp"

#include <cstdint>
#include <future>
#include <limits>
#include <span>

#include "accounts/cookie_store.hpp"
#include "core/cookie_map.hpp"
#include "core/id_list.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "core/route_params.hpp"
#include "netease/account.hpp"
#include "songs/netease_song.hpp"
#include "songs/qq_track.hpp"
#include "netease/user.hpp"
#include "qq/cgi.hpp"
#include "qq/cookie.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

// NetEase Cloud Music

namespace {

constexpr std::uint64_t kDefaultPlaylists = 60;
constexpr std::uint64_t kMinPlaylists = 12;
constexpr std::uint64_t kMaxPlaylists = 100;

// Treats an absent or non-array value as no entries, and hands back copies that the caller may
// move from.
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
    // A number is written out as text so that both forms go through the same splitting later: 42
    // becomes "42". A value of another type, such as an array, is passed over in favour of the
    // query.
    if (auto n = non_negative_integer(given)) return std::to_string(*n);
  }
  return query_text(request, "id", "ids");
}

// Signed reading of the service's "code"; anything that is not a whole number in range is 200.
bool reports_success(const json* code) {
  // No "code" in the reply is taken as success.
  if (!code) return true;
  if (code->is_number_unsigned())
    return code->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) || code->get<std::uint64_t>() == 200;
  // Tested after the unsigned case because is_number_integer also holds for unsigned values.
  // Parsed non-negative codes are stored as unsigned, so a parsed code that gets here is negative
  // and reports failure.
  if (code->is_number_integer()) return code->get<std::int64_t>() == 200;
  return true;
}

}  // namespace

// Copies without checking types; a field the service leaves out becomes null, so the page's object
// has the same members each time.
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

// Keeps order and repeats but drops entries lacking a usable id; playlist_tracks compares the
// resulting length with the number of full tracks.
std::vector<std::uint64_t> collect_track_ids(const std::vector<json>& track_ids) {
  std::vector<std::uint64_t> out;
  for (const auto& entry : track_ids)
    if (auto id = non_negative_integer(member(entry, "id"))) out.push_back(*id);
  return out;
}

Response user_playlists(const StatePtr& state, Request& request) {
  auto user = netease_user_id(state);
  // A logged-out user gets an empty list as a normal answer, so the page can show it without
  // handling an error.
  if (!user) return json_response(json{{"loggedIn", false}, {"playlists", json::array()}});
  const std::uint64_t limit = query_count(request, "limit", kDefaultPlaylists, kMinPlaylists, kMaxPlaylists);

  auto reply = account_reply(netease_account(state).user_playlist(user->id, json{{"limit", limit}, {"offset", 0}}));
  if (!reply)
    return json_error(502, json{{"error", account::message(reply.error())}, {"loggedIn", true}, {"playlists", json::array()}});
  return json_response(json{{"loggedIn", true},
                            {"playlists", collect_ncm_playlists(list_of(member(*reply, "playlist")))},
                            {"userId", user->id}});
}

Response playlist_tracks(const StatePtr& state, Request& request) {
  const std::uint64_t id = query_number(request, "id", 0);
  // Zero doubles as the mark for an absent id, so an explicit id=0 is refused as well.
  if (id == 0) return json_error(400, json{{"error", "Missing playlist id"}, {"tracks", json::array()}});

  auto reply = account_reply(netease_account(state).playlist_detail(id, json{{"s", 0}}));
  if (!reply) {
    // An unreadable answer is told apart from other failures because it has a message of its own
    // on this route.
    const bool unreadable = reply.error() == account::ApiErr::DeserializeErr;
    const std::string error = unreadable ? "Invalid playlist response" : std::string(account::message(reply.error()));
    return json_error(502, json{{"error", error}, {"tracks", json::array()}});
  }

  const json playlist = copy_or_null(member(*reply, "playlist"));
  std::vector<json> tracks = list_of(member(playlist, "tracks"));
  const std::vector<std::uint64_t> ids = collect_track_ids(list_of(member(playlist, "trackIds")));

  // Long playlists arrive with only their first tracks in full: fetch the details of all ids.
  if (tracks.size() < ids.size()) {
    // Filled with the details of every id, since it replaces the partial tracks instead of adding
    // to them. The calls run one after another, which keeps the songs of successful batches in
    // batch order.
    std::vector<json> collected;
    const std::span<const std::uint64_t> all(ids);
    for (std::size_t start = 0; start < all.size(); start += kSongDetailBatch) {
      // The last batch is cut to what remains: for 620 ids the second one starts at 500 and takes
      // 120.
      auto batch = all.subspan(start, std::min(kSongDetailBatch, all.size() - start));
      auto detail = account_reply(netease_account(state).song_detail(batch));
      if (!detail) continue;  // a failed batch leaves its songs out; the others still count
      for (auto& song : list_of(member(*detail, "songs"))) collected.push_back(std::move(song));
    }
    // When nothing could be fetched, the tracks from the first reply still stand.
    if (!collected.empty()) tracks = std::move(collected);
  }

  std::vector<json> songs = collect_ncm_songs(std::move(tracks));
  // The requested id and the number of mapped songs stand in where the service gives no id or
  // count.
  const json* own_id = member(playlist, "id");
  const json* count = member(playlist, "trackCount");
  json summary{{"cover", copy_or_null(member(playlist, "coverImgUrl"))},
               {"id", own_id ? *own_id : json(id)},
               {"name", copy_or_null(member(playlist, "name"))},
               {"trackCount", count ? *count : json(songs.size())}};
  return json_response(json{{"playlist", std::move(summary)}, {"tracks", std::move(songs)}});
}

Response playlist_create(const StatePtr& state, Request& request) {
  if (!netease_user_id(state)) return login_required();
  const auto read = read_json_body(request);
  // The error is itself a finished response, so it is returned as it is.
  if (!read) return read.error();
  // Refers into the read result, which must therefore stay alive as long as body is used.
  const json& body = *read;

  const std::string name = body_or_query_text(body, request, "name").value_or("");
  const std::string trimmed(text::trim(name));
  const std::uint64_t privacy = body_or_query_number(body, request, "privacy").value_or(0);
  // Refuses a name made up of blanks alone, since the check is on the trimmed text.
  if (trimmed.empty()) return error_response(400, "Missing playlist name");

  auto reply = account_reply(netease_account(state).playlist_create(trimmed, privacy));
  if (!reply) return error_response(502, account::message(reply.error()));
  json created = copy_or_null(first_member(*reply, {"playlist", "data"}));
  return json_response(json{{"loggedIn", true}, {"playlist", std::move(created)}});
}

Response playlist_add_song(const StatePtr& state, Request& request) {
  if (!netease_user_id(state)) return login_required();
  const auto read = read_json_body(request);
  if (!read) return read.error();
  const json& body = *read;

  const std::uint64_t pid = body_or_query_number(body, request, "pid").value_or(0);
  const std::string id_text = add_song_id_text(body, request);
  std::vector<std::uint64_t> song_ids;
  // Unparsable pieces are dropped quietly; the request fails below just when no number is left.
  // The reply's "id" repeats the text as given, dropped pieces included.
  for (const auto& piece : split_id_list(id_text))
    if (auto n = parse_number(piece)) song_ids.push_back(*n);
  if (pid == 0 || song_ids.empty()) return error_response(400, "Missing playlist id or song id");

  auto reply = account_reply(netease_account(state).playlist_tracks("add", pid, song_ids));
  if (!reply) return json_error(502, json{{"error", account::message(reply.error())}, {"success", false}});
  const json* code = member(*reply, "code");
  // A refusal by the service is not a 502: the answer goes out normally with "success" false and
  // the service's code beside it.
  const bool success = reports_success(code);
  json code_value = copy_or_null(code);
  return json_response(json{{"code", std::move(code_value)},
                            {"id", id_text},
                            {"loggedIn", true},
                            {"pid", pid},
                            {"success", success}});
}

// QQ Music

namespace {

// The stored QQ login as the playlist routes need it: both the account number and a
// playback key, or no login at all.
struct QqLogin {
  // Sent along with the CGI requests; uin is read out of this same text.
  std::string cookie;
  std::string uin;
};

std::optional<QqLogin> qq_login(const ApiState& state) {
  QqLogin login{state.cookie(Provider::qq), {}};
  const CookieMap map = parse_cookie_map(login.cookie);
  login.uin = qq_uin(map);
  // Either part missing counts as logged out, so callers holding a login can rely on a non-empty
  // uin.
  if (login.uin.empty() || qq_playback_key(map).empty()) return std::nullopt;
  return login;
}

void append_playlists(const std::expected<json, std::string>& reply, json& out) {
  // A failed endpoint adds nothing and raises no error, so the other endpoint's playlists are
  // still shown. If both fail, the user sees an empty list while logged in.
  if (!reply) return;
  // The two endpoints name their lists differently: "disslist" is read first and "cdlist" is the
  // fallback. The presence of "cdlist" is also what marks the entries as subscribed.
  const json* collected = member_path(*reply, {"data", "cdlist"});
  const json* list = member_path(*reply, {"data", "disslist"});
  if (!list) list = collected;
  if (!list || !list->is_array()) return;
  for (const auto& item : *list)
    if (auto playlist = map_qq_playlist(item, collected != nullptr)) out.push_back(std::move(*playlist));
}

}  // namespace

// Looks each field up under several names because the QQ endpoints spell them differently. An
// entry without an id or a non-empty text name gives nullopt and is left out; other missing fields
// become null. The id keeps its JSON type.
std::optional<json> map_qq_playlist(const json& item, bool subscribed) {
  const json* id = first_member(item, {"dissid", "tid", "dirid", "id", "diss_id"});
  const json* name = first_member(item, {"diss_name", "dissname", "name", "title"});
  if (!id || id->is_null()) return std::nullopt;
  if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) return std::nullopt;
  return json{{"cover", copy_or_null(first_member(item, {"diss_cover", "logo", "picurl", "cover"}))},
              {"creator", copy_or_null(first_member(item, {"hostname", "nick", "creator", "nickname"}))},
              {"id", *id},
              {"name", *name},
              {"playCount", copy_or_null(first_member(item, {"listen_num", "visitnum", "play_count"}))},
              {"provider", "qq"},
              {"source", "qq"},
              {"specialType", 0},
              {"subscribed", subscribed},
              {"trackCount", copy_or_null(first_member(item, {"song_cnt", "songnum", "total_song_num", "song_count"}))}};
}

// Decides whether a playlist stays in the merged list, recording its id in seen_ids as it goes.
// The id is compared in its dumped form, so numbers and texts can share one set; a numeric 0 dumps
// as "0" and is dropped.
bool keep_qq_playlist(const json& playlist, std::unordered_set<std::string>& seen_ids) {
  const std::string id = dump_compact(copy_or_null(member(playlist, "id")));
  if (id == "0") return false;
  if (const json* name = member(playlist, "name");
      name && name->is_string() && name->get_ref<const std::string&>().find("QZone背景音乐") != std::string::npos)
    return false;
  // Insertion comes last, so an entry rejected above does not use up its id. For a repeated id
  // second is false, which keeps the first occurrence and drops later ones.
  return seen_ids.insert(id).second;
}

Response qq_user_playlists(const StatePtr& state, Request&) {
  auto login = qq_login(*state);
  if (!login) return json_response(json{{"loggedIn", false}, {"playlists", json::array()}, {"provider", "qq"}});

  const std::string cgi = state->settings->endpoint("qq_cgi");
  // Encoded because it is pasted straight into the query strings below.
  const std::string uin = text::url_encode_component(login->uin);
  const std::string referer = state->settings->endpoint("qq_web") + "/portal/profile.html";
  // No status check: a list is read from whatever JSON either endpoint answers.
  QqCgiRequest created{cgi + "/rsc/fcgi-bin/fcg_user_created_diss?hostUin=0&hostuin=" + uin +
                           "&sin=0&size=200&g_tk=5381&loginUin=" + uin +
                           "&format=json&inCharset=utf8&outCharset=utf-8&platform=yqq.json&needNewCode=0",
                       referer, login->cookie, false};
  // Must be declared before the future that refers to it: locals are destroyed in reverse order,
  // and the future from std::async waits for its task on destruction, so the request outlives the
  // task even if an exception leaves the function early.
  QqCgiRequest collected{cgi + "/fav/fcgi-bin/fcg_get_profile_order_asset.fcg?ct=20&cid=205360956&userid=" + uin +
                             "&reqtype=3&sin=0&ein=80",
                         referer, login->cookie, false};

  // Both lists at once: the route takes as long as the slower endpoint.
  auto collected_reply = std::async(std::launch::async, [&] { return qq_cgi_get(*state, collected); });
  // Runs on this thread while the other request runs on its own, so qq_cgi_get and the state it
  // reads are used from two threads at once.
  auto created_reply = qq_cgi_get(*state, created);

  json all = json::array();
  // Created playlists go in first, so when both lists hold the same id, the created entry is the
  // one that survives the filter.
  append_playlists(created_reply, all);
  append_playlists(collected_reply.get(), all);

  json kept = json::array();
  // One set spans both lists, which is what catches a playlist that appears in each.
  std::unordered_set<std::string> seen;
  for (auto& playlist : all)
    if (keep_qq_playlist(playlist, seen)) kept.push_back(std::move(playlist));
  return json_response(json{{"loggedIn", true}, {"playlists", std::move(kept)}, {"provider", "qq"}, {"user", login->uin}});
}

Response qq_playlist_tracks(const StatePtr& state, Request& request) {
  const std::string id = query_text(request, "id", "disstid");
  auto login = qq_login(*state);
  // Checked before the id, so a logged-out request without an id gets the logged-out answer and
  // not the 400.
  if (!login) return json_response(json{{"loggedIn", false}, {"provider", "qq"}, {"tracks", json::array()}});
  if (id.empty()) return json_error(400, json{{"error", "Missing QQ playlist id"}, {"tracks", json::array()}});

  QqCgiRequest cgi;
  cgi.url = state->settings->endpoint("qq_cgi") + "/qzone/fcg-bin/fcg_ucc_getcdinfo_byids_cp.fcg?" +
            qq_cgi_query({{"type", "1"}, {"utf8", "1"}, {"disstid", id}, {"loginUin", login->uin}});
  cgi.referer = state->settings->endpoint("qq_web") + "/n/yqq/playlist";
  cgi.cookie = login->cookie;
  auto reply = qq_cgi_get(*state, cgi);
  if (!reply) return json_error(502, json{{"error", reply.error()}, {"tracks", json::array()}});

  const json* cdlist = member(*reply, "cdlist");
  // A named null value for cd to refer to when the reply has no usable list. Both branches below
  // are then const objects, so cd binds to one of them without copying the playlist.
  const json none;
  const json& cd = cdlist && cdlist->is_array() && !cdlist->empty() ? cdlist->front() : none;

  json tracks = json::array();
  if (const json* songs = member(cd, "songlist"); songs && songs->is_array()) {
    const std::string& pictures = state->settings->endpoint("qq_image");
    for (const auto& item : *songs) {
      json track = map_qq_playlist_track(item, pictures);
      // Tracks with no name or mid are left out. On a non-const object operator[] inserts null for
      // an absent key, so missing and null are treated alike.
      if (!track["name"].is_null() && !track["mid"].is_null()) tracks.push_back(std::move(track));
    }
  }
  // Built before the tracks are moved into the response, as trackCount is taken from their size.
  // It counts the tracks kept, so 30 songs with 2 dropped give 28.
  json head{{"cover", copy_or_null(first_member(cd, {"logo", "diss_cover"}))},
            {"id", id},
            {"name", copy_or_null(first_member(cd, {"dissname", "diss_name", "name"}))},
            {"provider", "qq"},
            {"trackCount", tracks.size()}};
  return json_response(json{{"loggedIn", true}, {"playlist", std::move(head)}, {"provider", "qq"}, {"tracks", std::move(tracks)}});
}

}  // namespace qb::server
