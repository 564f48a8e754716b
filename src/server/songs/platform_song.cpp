/*
 * Flattens a catalog song into one JSON object; the song comes by value, so its strings can be
 * moved into the record instead of copied.
 */
#include "songs/platform_song.hpp"

#include <string>

namespace qb::server {

using nlohmann::json;

json platform_song(music::Song song, std::string_view platform) {
  std::string artist;
  for (std::size_t i = 0; i < song.artists.size(); ++i) {
    if (i > 0) artist += " / ";
    artist += song.artists[i].name;
  }
  std::string artist_id = song.artists.empty() ? std::string() : std::move(song.artists.front().id);
  // A copy, since the same id is moved into "id" below; for "qq" both members then hold it, for
  // other platforms "mid" is empty text.
  std::string mid = platform == "qq" ? song.id : std::string();
  return json{{"id", std::move(song.id)},
              {"mid", std::move(mid)},
              {"name", std::move(song.name)},
              {"artist", std::move(artist)},
              {"artistId", std::move(artist_id)},
              {"album", std::move(song.album_name)},
              {"albumId", std::move(song.album_id)},
              {"cover", std::move(song.cover_url)},
              {"source", std::string(platform)}};
}

}  // namespace qb::server
