#pragma once
// Songs of the client library's catalog replies (search, artists, weather picks) as the page's
// song record.

#include <string_view>

#include <nlohmann/json.hpp>

#include "music_client/song.hpp"

namespace qb::server {

// {"id", "mid", "name", "artist", "artistId", "album", "albumId", "cover", "source"}: artists
// joined by " / ", the first artist's id, "mid" the id for "qq" (else empty), "source" the
// platform name as given.
nlohmann::json platform_song(music::Song song, std::string_view platform);

}  // namespace qb::server
