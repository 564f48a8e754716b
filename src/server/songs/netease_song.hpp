#pragma once
// NetEase songs as the page's common song record. NetEase sends one song shape under two sets
// of names: the newer "ar" / "al" / "dt", the older "artists" / "album" / "duration".

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::server {

// The song record with exactly "id", "name", "artist", "artists", "artistId", "album",
// "albumId", "cover", "duration", "fee" and "source" ("netease"). Values are copied with their
// own JSON types; a member the song lacks becomes null. Never fails: a non-object gives a
// record of nulls, an empty artist list and text.
//  - the artist list is "ar" when the song has that key, else "artists"; not a list -> [];
//  - the album is "al" when present, else "album"; its "name", "id", "picUrl" (null when it
//    is no object);
//  - the length is "dt" when the song has that key (even null), else "duration".
nlohmann::json map_ncm_song(nlohmann::json song);

// The text "name" of every entry of a JSON list, in order; entries without a text name are
// skipped. Anything but a list gives nothing.
std::vector<std::string> item_names(const nlohmann::json& items);
// Those names joined by " / " (an empty name keeps its separators).
std::string joined_item_names(const nlohmann::json& items);

// map_ncm_song of each entry, in order.
std::vector<nlohmann::json> collect_ncm_songs(std::vector<nlohmann::json> songs);

}  // namespace qb::server
