/*
 * Reshapes NetEase songs into the page's common record, reading either the short keys ("ar", "al",
 * "dt") or the long ones ("artists", "album", "duration"). Each pair is decided separately, so a
 * song may mix both spellings. Artist names are gathered into a list and then joined to one text,
 * and the list function applies the mapping song by song.
 */
#include "songs/netease_song.hpp"

#include <string_view>

#include "core/json_pick.hpp"

namespace qb::server {
namespace {

using nlohmann::json;

bool has_key(const json& value, std::string_view name) { return member(value, name) != nullptr; }

}  // namespace

std::vector<std::string> item_names(const json& items) {
  std::vector<std::string> names;
  if (!items.is_array()) return names;
  names.reserve(4);
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto it = item.find("name");
    if (it != item.end() && it->is_string()) names.push_back(it->get<std::string>());
  }
  return names;
}

json map_ncm_song(json song) {
  // Presence decides, not type: an "ar" that is no array gives an empty list, and "artists" is not
  // tried.
  json artists = member_or_null(song, has_key(song, "ar") ? "ar" : "artists");
  if (!artists.is_array()) artists = json::array();

  std::string artist = joined_item_names(artists);
  // front() needs a non-empty array, hence the test. Only the first artist's id is given, though
  // `artist` names them all.
  json artist_id = artists.empty() ? json(nullptr) : member_or_null(artists.front(), "id");

  const json album = member_or_null(song, has_key(song, "al") ? "al" : "album");

  return json{{"id", member_or_null(song, "id")},
              {"name", member_or_null(song, "name")},
              {"artist", std::move(artist)},
              {"artistId", std::move(artist_id)},
              {"artists", std::move(artists)},
              {"album", member_or_null(album, "name")},
              {"albumId", member_or_null(album, "id")},
              {"cover", member_or_null(album, "picUrl")},
              {"duration", member_or_null(song, has_key(song, "dt") ? "dt" : "duration")},
              {"fee", member_or_null(song, "fee")},
              {"source", "netease"}};
}

// Elements without a text name were already left out by item_names, so they leave no stray
// separator: names "A", none, "B" give "A / B".
std::string joined_item_names(const json& items) {
  std::string out;
  const auto names = item_names(items);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += " / ";
    out += names[i];
  }
  return out;
}

// No song is dropped, so the record at a position belongs to the song at that position.
std::vector<json> collect_ncm_songs(std::vector<json> songs) {
  std::vector<json> out;
  out.reserve(songs.size());
  for (auto& song : songs) out.push_back(map_ncm_song(std::move(song)));
  return out;
}

}  // namespace qb::server
