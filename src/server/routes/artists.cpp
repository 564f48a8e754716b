/*
 * Answers artist pages for NetEase and QQ Music in a similar shape: an artist record, the
 * requested id and a list of songs. artist_detail picks the parts out of the raw account reply,
 * while qq_artist_detail gets a typed result from the music client and converts it. Both use the
 * same song limits and report a failed upstream call through songs_error as 502.
 */
#include "routes/artists.hpp"

#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "songs/platform_song.hpp"
#include "core/route_params.hpp"
#include "netease/account.hpp"
#include "songs/netease_song.hpp"

namespace qb::server {

namespace {

// Default and bounds for the "limit" parameter, handed to query_count by both handlers.
constexpr std::uint64_t kDefaultSongs = 30;
constexpr std::uint64_t kMinSongs = 10;
constexpr std::uint64_t kMaxSongs = 80;

// The empty list lets a reader of "songs" go on without a special case for errors.
Response songs_error(int status, std::string message) {
  return json_error(status, json{{"error", std::move(message)}, {"songs", json::array()}});
}

}  // namespace

Response artist_detail(const StatePtr& state, Request& request) {
  const std::uint64_t id = query_number(request, "id", 0);
  const std::uint64_t limit = query_count(request, "limit", kDefaultSongs, kMinSongs, kMaxSongs);

  auto answer = account_reply(netease_account(state).artist_songs(id, json{{"order", "hot"}, {"limit", limit}, {"offset", 0}}));
  if (!answer) return songs_error(502, std::string(account::message(answer.error())));
  json reply = std::move(*answer);

  // A top-level "songs" is the answer even when it is no list.
  const json* list = member(reply, "songs");
  // Tried only when the top level has no "songs" at all, so {"songs": null, "data": {"songs":
  // [...]}} gives an empty list.
  if (!list) list = member_path(reply, {"data", "songs"});
  json songs = json::array();
  // The elements are copied out of `reply`, which is read again below for the artist.
  if (list && list->is_array())
    for (auto& song : collect_ncm_songs(list->get<std::vector<json>>())) songs.push_back(std::move(song));

  // "id" is the requested number, not one read from the reply.
  json artist{{"avatar", copy_or_null(member_path(reply, {"artist", "picUrl"}))},
              {"brief", copy_or_null(member_path(reply, {"artist", "briefDesc"}))},
              {"id", id},
              {"name", copy_or_null(member_path(reply, {"artist", "name"}))}};
  return json_response(json{{"artist", std::move(artist)}, {"id", id}, {"songs", std::move(songs)}});
}

Response qq_artist_detail(const StatePtr& state, Request& request) {
  const std::string id = query_text(request, "mid", "id");
  const std::uint64_t limit = query_count(request, "limit", kDefaultSongs, kMinSongs, kMaxSongs);

  // The singer request carries no user login, whatever the stored cookie.
  auto result = state->music_client->get_artist_detail(music::Platform::Tencent, id, 0, limit, nullptr);
  if (!result) {
    // The log gets the error together with its request; the page gets only the message text.
    state->log.request_failed(request, result.error());
    return songs_error(502, result.error().message());
  }

  json songs = json::array();
  for (auto& song : result->songs) songs.push_back(platform_song(std::move(song), "qq"));
  // The songs were moved out of the result above and its texts are moved here, but `result->id` is
  // copied because it fills two members. The outer "id" echoes the request and so may differ from
  // the artist's own.
  return json_response(json{{"artist",
                             {{"avatar", std::move(result->cover_url)},
                              {"brief", std::move(result->description)},
                              {"id", result->id},
                              {"mid", result->id},
                              {"name", std::move(result->name)}}},
                            {"id", id},
                            {"provider", "qq"},
                            {"songs", std::move(songs)}});
}

}  // namespace qb::server
