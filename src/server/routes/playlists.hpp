#pragma once
// Playlists of NetEase Cloud Music and QQ Music: the user's lists, one list's songs, and
// (NetEase) creating a list and adding songs to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// GET /api/user/playlists: the NetEase user's playlists.
Response user_playlists(const StatePtr& state, Request& request);
// GET /api/playlist/tracks?id=: one playlist with all its songs.
Response playlist_tracks(const StatePtr& state, Request& request);
// /api/playlist/create (any method): a new playlist; "name", "privacy" from body or query.
Response playlist_create(const StatePtr& state, Request& request);
// /api/playlist/add-song (any method): adds songs ("id" or "ids", comma-separated) to "pid".
Response playlist_add_song(const StatePtr& state, Request& request);

// One entry of the service's playlist list as the page's playlist object (eight members,
// copied; null when missing).
nlohmann::json map_ncm_playlist(const nlohmann::json& playlist);
std::vector<nlohmann::json> collect_ncm_playlists(const std::vector<nlohmann::json>& playlists);
// The "id" of every entry that is a non-negative JSON integer, in order.
std::vector<std::uint64_t> collect_track_ids(const std::vector<nlohmann::json>& track_ids);

// Track details are asked for in batches of this many ids.
inline constexpr std::size_t kSongDetailBatch = 500;

// GET /api/qq/user/playlists: the QQ Music user's created and collected playlists.
Response qq_user_playlists(const StatePtr& state, Request& request);
// GET /api/qq/playlist/tracks: one QQ Music playlist with its songs.
Response qq_playlist_tracks(const StatePtr& state, Request& request);

// A playlist item of either playlist CGI as the page's playlist object; nothing when the item
// has no usable id (none, or null) or no non-empty text name.
std::optional<nlohmann::json> map_qq_playlist(const nlohmann::json& item, bool subscribed);

// False for the id number 0, for QZone background-music lists and for an id already seen
// (ids compared by their JSON text, so the number 1 and the text "1" differ).
bool keep_qq_playlist(const nlohmann::json& playlist, std::unordered_set<std::string>& seen_ids);

}  // namespace qb::server
