/*
 * Checks that NetEase song JSON in its newer form (ar, al, dt) and its older form (artists, album,
 * duration) maps to one record. Unlike the Kugou mapping, values keep the type they came with and
 * missing ones become null. The record tests compare whole records, and the list tests then cover
 * the extraction of names and the mapping of several songs in order.
 */
#include "songs/netease_song.hpp"

#include <gtest/gtest.h>

namespace qb::server {
namespace {

using nlohmann::json;

const json kAlbum = {{"id", 7}, {"name", "Alb"}, {"picUrl", "https://p.invalid/c.jpg"}};

TEST(MapNcmSong, NewerAndOlderFormsGiveTheSameRecord) {
  // The second artist has no name. It is left out of the joined "A / C" but stays in artists,
  // which carries the source list unchanged.
  const json artists = json::array({{{"id", 1}, {"name", "A"}}, {{"id", 2}}, {{"id", 3}, {"name", "C"}}});
  const json expected = {{"id", 42},       {"name", "Song"},   {"artist", "A / C"},
                         {"artistId", 1},  {"artists", artists}, {"album", "Alb"},
                         {"albumId", 7},   {"cover", "https://p.invalid/c.jpg"},
                         {"duration", 1000}, {"fee", 8},        {"source", "netease"}};
  EXPECT_EQ(map_ncm_song({{"id", 42}, {"name", "Song"}, {"ar", artists}, {"al", kAlbum}, {"dt", 1000}, {"fee", 8}}),
            expected);
  EXPECT_EQ(map_ncm_song(
                {{"id", 42}, {"name", "Song"}, {"artists", artists}, {"album", kAlbum}, {"duration", 1000}, {"fee", 8}}),
            expected);
}

TEST(MapNcmSong, MissingAndIllTypedMembers) {
  struct Case {
    const char* what;
    json song;
    json expected;  // the members checked; the rest of the record is as for an empty song
  };
  // The record of a song that supplies nothing: artist is empty text and artists an empty list,
  // while the other members apart from source are null.
  const json nulls = {{"id", nullptr},     {"name", nullptr},    {"artist", ""},      {"artistId", nullptr},
                      {"artists", json::array()}, {"album", nullptr}, {"albumId", nullptr}, {"cover", nullptr},
                      {"duration", nullptr}, {"fee", nullptr},     {"source", "netease"}};
  // Presence picks the key, not usefulness: ar, al or dt set to null still hides the older key
  // beside it. The artistId comes from the first entry even if that entry has no name, so ids 9
  // and 10 give 9 while artist is "B". An empty name still takes part in the join and gives " /
  // B", whereas a missing one is skipped.
  const std::vector<Case> cases = {
      {"not an object", json::array({1, 2}), json::object()},
      {"a text", "song", json::object()},
      {"empty object", json::object(), json::object()},
      {"first artist without a name keeps its id",
       {{"ar", json::array({{{"id", 9}}, {{"id", 10}, {"name", "B"}}})}},
       {{"artistId", 9}, {"artist", "B"}, {"artists", json::array({{{"id", 9}}, {{"id", 10}, {"name", "B"}}})}}},
      {"ar null hides a filled artists list",
       {{"ar", nullptr}, {"artists", json::array({{{"id", 1}, {"name", "A"}}})}},
       json::object()},
      {"ar an object", {{"ar", {{"id", 1}, {"name", "A"}}}}, json::object()},
      {"empty names keep their separators",
       {{"ar", json::array({{{"name", ""}}, {{"name", "B"}}})}},
       {{"artist", " / B"}, {"artists", json::array({{{"name", ""}}, {{"name", "B"}}})}}},
      {"first artist not an object", {{"ar", json::array({5})}}, {{"artists", json::array({5})}}},
      {"dt null wins over duration", {{"dt", nullptr}, {"duration", 5}}, json::object()},
      {"album as a text", {{"al", "Alb"}}, json::object()},
      {"al null hides album", {{"al", nullptr}, {"album", kAlbum}}, json::object()},
      {"id as text stays text", {{"id", "123"}, {"fee", "1"}}, {{"id", "123"}, {"fee", "1"}}},
      {"album members keep their types",
       {{"album", {{"id", "7"}, {"name", 5}, {"picUrl", nullptr}}}},
       {{"albumId", "7"}, {"album", 5}}},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so overrides from one case cannot leak into the next.
    json expected = nulls;
    for (auto& [k, v] : c.expected.items()) expected[k] = v;
    EXPECT_EQ(map_ncm_song(c.song), expected) << c.what;
  }
}

TEST(ItemNames, SkipsEntriesWithoutATextName) {
  // The number, the null name and the entry with no name are skipped, leaving no gaps in the
  // result.
  EXPECT_EQ(item_names(json::array({{{"name", "A"}}, 5, {{"name", nullptr}}, {{"id", 1}}, {{"name", "B"}}})),
            (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(item_names(json{{"name", "A"}}).empty());
  EXPECT_TRUE(item_names(nullptr).empty());
}

TEST(CollectNcmSongs, MapsEveryEntryInOrder) {
  // Nothing is filtered here: the null entry becomes a record of its own, so positions in the
  // output match those in the input.
  auto out = collect_ncm_songs({json{{"id", 1}}, json(nullptr), json{{"id", 3}}});
  // This must stop the test on failure, because the lines below index up to 2.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["id"], 1);
  EXPECT_TRUE(out[1]["id"].is_null());
  EXPECT_EQ(out[2]["id"], 3);
  EXPECT_EQ(out[1]["source"], "netease");
}

}  // namespace
}  // namespace qb::server
