/*
 * Lists the user's Kugou playlists and the tracks of one playlist, both with the user id and token
 * of the Kugou login. If either of these is empty, no call goes out and the reply is a 200 with
 * "loggedIn" false and an empty array. The track route fetches the whole list first, then sorts
 * the raw entries and only then maps them for the page.
 */
#include "routes/kugou_playlists.hpp"

#include <algorithm>

#include "core/cookie_map.hpp"
#include "accounts/cookie_store.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "kugou/cloudlist.hpp"
#include "kugou/credentials.hpp"
#include "kugou/playlists.hpp"
#include "songs/kugou_track.hpp"

namespace qb::server {

Response kugou_user_playlists(const StatePtr& state, Request&) {
  const CookieMap cookies = parse_cookie_map(state->cookie(Provider::kugou));
  const std::string user_id = kugou_playlist_user_id(cookies);
  const std::string token = kugou_playlist_token(cookies);
  if (user_id.empty() || token.empty())
    return json_response(json{{"loggedIn", false}, {"playlists", json::array()}, {"provider", "kugou"}});

  auto reply = kugou_gateway(*state, kugou_user_playlists_call(*state, user_id, token));
  // The user id and token were present, so a failed call still reports "loggedIn" true; the page
  // can tell an outage from a missing login.
  if (!reply)
    return json_error(502, json{{"error", reply.error()},
                                {"loggedIn", true},
                                {"playlists", json::array()},
                                {"provider", "kugou"}});
  const auto lists = find_array(*reply, {"lists", "list", "info", "listinfo", "collection_list", "playlist"});
  return json_response(json{{"loggedIn", true},
                            {"playlists", collect_kugou_playlists(lists)},
                            {"provider", "kugou"},
                            {"userId", user_id}});
}

Response kugou_playlist_tracks(const StatePtr& state, Request& request) {
  // "listid" is looked at only when "id" is absent; an "id" that is present but empty gives 400.
  const std::string* id = request.param("id");
  if (!id) id = request.param("listid");
  if (!id || id->empty()) return json_error(400, json{{"error", "Missing Kugou playlist id"}, {"tracks", json::array()}});

  const KugouCredentials credentials = kugou_credentials(*state);
  if (credentials.user_id.empty() || credentials.token.empty())
    return json_response(json{{"loggedIn", false}, {"provider", "kugou"}, {"tracks", json::array()}});

  auto list = kugou_list_all_files(*state, *id, credentials.user_id, credentials.token);
  if (!list) return json_error(502, json{{"error", list.error()}, {"tracks", json::array()}});

  std::vector<json>& raw = list->tracks;
  std::vector<std::uint64_t> keys;
  keys.reserve(raw.size());
  // One key per raw track, at the same index, so the sort compares plain numbers instead of
  // reading JSON at each comparison.
  for (const auto& track : raw) keys.push_back(kugou_track_sort_key(track));
  std::vector<std::size_t> order(raw.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes, not tracks. Keys 30, 10, 10 turn the order 0, 1, 2 into 1, 2, 0: tracks with
  // equal keys stay in the order they were fetched.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<json> sorted;
  sorted.reserve(raw.size());
  // Each index occurs once in the order, so every raw track is moved exactly once; the raw list
  // must not be read after this.
  for (std::size_t i : order) sorted.push_back(std::move(raw[i]));

  std::vector<json> tracks = filter_mapped_kugou_tracks(std::move(sorted));
  const json* name = member_path(list->last_reply, {"data", "info", "listname"});
  if (!name) name = member_path(list->last_reply, {"data", "listname"});
  // Counted after the filter and before the tracks are moved into the reply, so "trackCount"
  // matches the array the page receives.
  const std::size_t count = tracks.size();
  return json_response(json{{"loggedIn", true},
                            {"playlist", {{"id", *id}, {"name", copy_or_null(name)}, {"provider", "kugou"}, {"trackCount", count}}},
                            {"provider", "kugou"},
                            {"tracks", std::move(tracks)}});
}

}  // namespace qb::server
