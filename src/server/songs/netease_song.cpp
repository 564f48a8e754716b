#include "netease/song.hpp"

#include <string_view>

namespace qb::server {
namespace {

using nlohmann::json;

// The member's value, or null when `value` is no object or lacks it.
json member(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? json(nullptr) : *it;
}

bool has_key(const json& value, std::string_view name) { return value.is_object() && value.contains(name); }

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
  json artists = member(song, has_key(song, "ar") ? "ar" : "artists");
  if (!artists.is_array()) artists = json::array();

  std::string artist;
  const auto names = item_names(artists);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) artist += " / ";
    artist += names[i];
  }
  json artist_id = artists.empty() ? json(nullptr) : member(artists.front(), "id");

  const json album = member(song, has_key(song, "al") ? "al" : "album");

  return json{{"id", member(song, "id")},
              {"name", member(song, "name")},
              {"artist", std::move(artist)},
              {"artistId", std::move(artist_id)},
              {"artists", std::move(artists)},
              {"album", member(album, "name")},
              {"albumId", member(album, "id")},
              {"cover", member(album, "picUrl")},
              {"duration", member(song, has_key(song, "dt") ? "dt" : "duration")},
              {"fee", member(song, "fee")},
              {"source", "netease"}};
}

std::vector<json> collect_ncm_songs(std::vector<json> songs) {
  std::vector<json> out;
  out.reserve(songs.size());
  for (auto& song : songs) out.push_back(map_ncm_song(std::move(song)));
  return out;
}

}  // namespace qb::server
