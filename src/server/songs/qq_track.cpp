/*
 * Turns one playlist item into a flat record, whether its song is nested under a wrapper key or
 * lies flat in the item itself. Most values come from an ordered list of candidate places, usually
 * the song before the item, and the first one found wins. The look-ups give pointers into the
 * item, and the values are copied only as they enter the record.
 */
#include "songs/qq_track.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

#include "core/json_pick.hpp"
#include "songs/netease_song.hpp"

namespace qb::server {

using nlohmann::json;

namespace {

// Names joined by " / "; leading empty names add no separator.
std::string joined_names(const json& singers) {
  std::string out;
  for (const auto& name : item_names(singers)) {
    // Tests the text gathered so far, not the position: "", "A", "", "B" gives "A /  / B", so a
    // later empty name still adds its separator.
    if (!out.empty()) out += " / ";
    out += name;
  }
  return out;
}

// First present of the candidates, each a look-up in its own object.
const json* first_of(std::initializer_list<const json*> candidates) {
  for (const json* c : candidates)
    if (c) return c;
  return nullptr;
}

// Seconds to milliseconds: 215 gives 215000. Without a usable count the result is 0, as it is when
// the product would not fit in 64 bits.
std::uint64_t duration_ms(const json* interval) {
  auto seconds = non_negative_integer(interval);
  if (!seconds || *seconds > std::numeric_limits<std::uint64_t>::max() / 1000) return 0;
  return *seconds * 1000;
}

}  // namespace

json map_qq_playlist_track(const json& item, std::string_view picture_base) {
  const json* view = first_member(item, {"track_info", "songInfo", "songinfo", "song"});
  const json& song = view ? *view : item;
  const json* album_view = member(song, "album");
  // Named so that the album reference below has something to bind to for the whole function when
  // the song has no album.
  const json none;
  const json& album = album_view ? *album_view : none;

  const json* song_mid = first_of({member(song, "mid"), member(song, "songmid"), member(item, "mid"), member(item, "songmid")});

  std::string album_mid;
  // The type is checked after the choice: a numeric album "mid" leaves the text empty, even when
  // "albummid" holds text.
  if (const json* m = first_of({member(album, "mid"), member(song, "albummid"), member(item, "albummid")});
      m && m->is_string())
    album_mid = m->get<std::string>();

  json singers = json::array();
  if (const json* s = first_member(song, {"singer", "singers"}); s && s->is_array()) singers = *s;
  std::string artist = joined_names(singers);
  if (artist.empty()) {
    if (const json* n = first_of({member(song, "singername"), member(item, "singername")}); n && n->is_string())
      artist = n->get<std::string>();
  }
  // Points into the local list, which must therefore stay unchanged until the record has read the
  // singer's ids.
  const json* first_singer = singers.empty() ? nullptr : &singers.front();

  std::string cover;
  if (!album_mid.empty())
    cover = std::string(picture_base) + "/music/photo_new/T002R300x300M000" + album_mid + ".jpg";

  // One value fills "id", "mid" and "songmid"; the song's own "id" goes to "qqId".
  json mid = copy_or_null(song_mid);
  return json{
      {"album", copy_or_null(first_of({member(album, "name"), member(album, "title"), member(song, "albumname"),
                                       member(item, "albumname")}))},
      {"albumMid", album_mid},
      {"artist", std::move(artist)},
      {"artistId", first_singer ? copy_or_null(member(*first_singer, "id")) : json(nullptr)},
      {"artistMid", first_singer ? copy_or_null(member(*first_singer, "mid")) : json(nullptr)},
      {"artists", singers},
      {"cover", std::move(cover)},
      {"duration", duration_ms(first_of({member(song, "interval"), member(item, "interval")}))},
      {"id", mid},
      {"mediaMid", copy_or_null(first_of({member_path(song, {"file", "media_mid"}), member(song, "strMediaMid"),
                                          member(song, "media_mid"), member(item, "strMediaMid")}))},
      {"mid", mid},
      {"name", copy_or_null(first_of({member(song, "name"), member(song, "songname"), member(item, "songname")}))},
      {"playable", false},
      {"provider", "qq"},
      {"qqId", copy_or_null(first_of({member(song, "id"), member(song, "songid"), member(item, "id"),
                                      member(item, "songid")}))},
      {"songmid", mid},
      {"source", "qq"},
      {"type", "qq"},
  };
}

}  // namespace qb::server
