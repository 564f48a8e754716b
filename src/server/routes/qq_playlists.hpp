#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/api_state.hpp"
#include "core/http_types.hpp"

namespace qb::server {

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

// One item of a playlist's song list as the page's song object. `picture_base` is the QQ
// Music picture host the album-art address is built on.
nlohmann::json map_qq_playlist_track(const nlohmann::json& item, std::string_view picture_base);

}  // namespace qb::server
