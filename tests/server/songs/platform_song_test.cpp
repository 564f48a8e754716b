/*
 * Checks that a platform song becomes a flat JSON record with joined artist names, where mid
 * repeats the id only for the exact, case-sensitive source "qq".
 */
#include "songs/platform_song.hpp"

#include <gtest/gtest.h>

namespace qb::server {
namespace {

using nlohmann::json;

TEST(PlatformSong, ArtistsJoinedAndMidOnlyForQq) {
  music::Song song{"9", "Song", {{"1", "A"}, {"2", "B"}}, "Album", "7", "http://c"};
  json ne = platform_song(song, "netease");
  EXPECT_EQ(ne, json::parse(R"({"album":"Album","albumId":"7","artist":"A / B","artistId":"1","cover":"http://c",
                               "id":"9","mid":"","name":"Song","source":"netease"})"));
  EXPECT_EQ(platform_song(song, "qq")["mid"], "9");
  EXPECT_EQ(platform_song(song, "QQ")["mid"], "");
  // Without artists, both artist and artistId are empty text, not null.
  json lonely = platform_song(music::Song{"1", "n", {}, "", "", ""}, "qq");
  EXPECT_EQ(lonely["artist"], "");
  EXPECT_EQ(lonely["artistId"], "");
}

}  // namespace
}  // namespace qb::server
