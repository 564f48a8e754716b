#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_state.hpp"
#include "core/http_types.hpp"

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

}  // namespace qb::server
