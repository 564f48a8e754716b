/*
 * Checks how an item of a QQ song list becomes a song record, whichever of several layouts it
 * uses. The mapper first picks the object that describes the song, nested or the item itself, and
 * then reads the members from it. The table compares whole records, and the short lambdas after it
 * each isolate one member to pin down its fallback order.
 */
#include "songs/qq_track.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace qb::server {
namespace {

using nlohmann::json;

TEST(QqPlaylistTrack, MapsEveryShapeOfASongListItem) {
  // The base of the cover address is passed in, so the expected covers are this text, a fixed path
  // and the album mid. Without an album mid the cover is empty.
  const std::string base = "https://pic.invalid";
  struct Case {
    const char* what;
    json item;
    json expect;  // members checked
  } cases[] = {
      {"song view under songInfo",
       json::parse(R"({"songInfo":{"mid":"M1","id":55,"name":"Song","interval":215,"file":{"media_mid":"MM"},
           "album":{"mid":"AM","name":"Al"},"singer":[{"id":1,"mid":"SA","name":"A"},{"id":2,"mid":"SB","name":"B"}]},
           "mid":"item mid"})"),
       json::parse(R"({"album":"Al","albumMid":"AM","artist":"A / B","artistId":1,"artistMid":"SA",
           "artists":[{"id":1,"mid":"SA","name":"A"},{"id":2,"mid":"SB","name":"B"}],
           "cover":"https://pic.invalid/music/photo_new/T002R300x300M000AM.jpg","duration":215000,"id":"M1",
           "mediaMid":"MM","mid":"M1","name":"Song","playable":false,"provider":"qq","qqId":55,"songmid":"M1",
           "source":"qq","type":"qq"})")},
      {"the item itself",
       json::parse(R"({"songmid":"M2","songname":"Plain","songid":7,"interval":3,"albummid":"abc","albumname":"AN",
           "strMediaMid":"SM","singer":[{"name":null},{"mid":"x"}],"singername":"X"})"),
       json::parse(R"({"album":"AN","albumMid":"abc","artist":"X","artistId":null,"artistMid":null,
           "artists":[{"name":null},{"mid":"x"}],"cover":"https://pic.invalid/music/photo_new/T002R300x300M000abc.jpg",
           "duration":3000,"id":"M2","mediaMid":"SM","mid":"M2","name":"Plain","playable":false,"provider":"qq",
           "qqId":7,"songmid":"M2","source":"qq","type":"qq"})")},
      {"present but null view leaves only the item's own names",
       json::parse(R"({"track_info":null,"songInfo":{"mid":"ignored"},"songmid":"M3","songname":"N","albummid":7,
           "interval":215.5})"),
       json::parse(R"({"album":null,"albumMid":"","artist":"","artistId":null,"artistMid":null,"artists":[],
           "cover":"","duration":0,"id":"M3","mediaMid":null,"mid":"M3","name":"N","playable":false,
           "provider":"qq","qqId":null,"songmid":"M3","source":"qq","type":"qq"})")},
  };
  // In the first case the nested mid "M1" wins over the item's own mid. In the second, no singer
  // has a text name, so singername fills artist, and artistMid is null because ids are read from
  // the first singer, not from the second one's "x". In the third, a null track_info still counts
  // as the chosen view: songInfo is ignored, and just songmid and songname are rescued from the
  // item.
  for (const auto& c : cases) EXPECT_EQ(map_qq_playlist_track(c.item, base), c.expect) << c.what;

  // Album mid: the first present source decides, and only a non-empty text counts.
  auto album_mid = [&](const char* item) { return map_qq_playlist_track(json::parse(item), base)["albumMid"]; };
  // An album object without a mid member does not count as a source, so albummid is read next.
  EXPECT_EQ(album_mid(R"({"song":{"album":{"name":"x"},"albummid":"abc"}})"), "abc");
  // Here mid is present but empty, which ends the search with "" and leaves "abc" unused.
  EXPECT_EQ(album_mid(R"({"song":{"album":{"mid":""},"albummid":"abc"}})"), "");
  // The number 7 ends the search in the same way, before the item's own albummid is considered.
  EXPECT_EQ(album_mid(R"({"song":{"albummid":7},"albummid":"abc"})"), "");
  // Duration: a non-negative whole number of seconds only.
  auto duration = [&](json interval) { return map_qq_playlist_track(json{{"interval", interval}}, base)["duration"]; };
  EXPECT_EQ(duration(215), 215000);
  EXPECT_EQ(duration(0), 0);
  EXPECT_EQ(duration(-3), 0);
  EXPECT_EQ(duration(215.5), 0);
  EXPECT_EQ(duration("215"), 0);
  // Multiplying this value by 1000 would overflow 64 bits, so 0 is expected and not a wrapped
  // number.
  EXPECT_EQ(duration(json(std::numeric_limits<std::uint64_t>::max())), 0);
  // Singers list: "singer" before "singers", and only a list.
  auto artist = [&](const char* item) { return map_qq_playlist_track(json::parse(item), base)["artist"]; };
  EXPECT_EQ(artist(R"({"singers":[{"name":"S"}]})"), "S");
  // A singer that is an object still hides singers, so "T" is never reached and the plain
  // singername "U" is used.
  EXPECT_EQ(artist(R"({"singer":{"name":"S"},"singers":[{"name":"T"}],"singername":"U"})"), "U");
  EXPECT_EQ(artist(R"({"singer":[{"name":"A"},{"name":5},{"name":"C"}]})"), "A / C");
}

}  // namespace
}  // namespace qb::server
