/*
 * Checks how loosely shaped Kugou track JSON is turned into one fixed song record. The tests pass
 * JSON literals to map_kugou_track and compare either the whole record or the members a case is
 * about, while the readers of numbers, text and singer names are also called directly with their
 * edge inputs. The filter tests come last and take map_kugou_track's own result as their
 * reference, so a mapping error shows in the earlier tests and not there. The tests share two
 * builders of expected values and no mutable state, so they can run in any order.
 */
#include "songs/kugou_track.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qb::server {
namespace {

using nlohmann::json;

// Builds the expected qualityHashes when one hash, or the empty text, ends up under all five
// quality names.
json quality(const std::string& all) {
  return {{"standard", all}, {"exhigh", all}, {"lossless", all}, {"hires", all}, {"jymaster", all}};
}

// The record of a track that carries nothing usable.
json empty_record() {
  // Each member is present even when nothing was found: text is "", numbers are 0 and artists is
  // an empty list, with no nulls. Comparing against the whole record also catches a member that is
  // added or dropped.
  return {{"album", ""},    {"albumAudioId", ""},       {"albumId", ""},  {"artist", ""},       {"artists", json::array()},
          {"cover", ""},    {"duration", 0},            {"fee", 0},       {"fileId", ""},       {"fsort", 0},
          {"hash", ""},     {"id", ""},                 {"name", ""},     {"playable", false},  {"position", 0},
          {"provider", "kugou"}, {"qualityHashes", quality("")}, {"sort", 0}, {"source", "kugou"}, {"type", "kugou"}};
}

TEST(MapKugouTrack, FullCloudListEntry) {
  // The input mixes types on purpose. The numeric ids 123 and 789 must come out as text, while the
  // text "4" in sort must come out as a number.
  const json track = {{"hash", "H"},
                      {"320hash", "E"},
                      {"sqhash", "S"},
                      {"name", "Song"},
                      {"singername", "Singer"},
                      {"album_name", "Album"},
                      {"album_audio_id", 123},
                      {"album_id", "456"},
                      {"fileid", 789},
                      {"timelen", 215000},
                      {"sort", "4"},
                      {"privilege", 10},
                      {"cover", "http://img.invalid/{size}/c_{size}.jpg"}};
  // One sort value feeds fsort, sort and position, and privilege becomes fee. No key for the two
  // top qualities is given, so hires and jymaster fall back to the sqhash value "S". The timelen
  // of 215000 passes through unscaled.
  const json expected = {{"album", "Album"},
                         {"albumAudioId", "123"},
                         {"albumId", "456"},
                         {"artist", "Singer"},
                         {"artists", json::array({{{"name", "Singer"}}})},
                         {"cover", "http://img.invalid/300/c_300.jpg"},
                         {"duration", 215000},
                         {"fee", 10},
                         {"fileId", "789"},
                         {"fsort", 4},
                         {"hash", "H"},
                         {"id", "H"},
                         {"name", "Song"},
                         {"playable", true},
                         {"position", 4},
                         {"provider", "kugou"},
                         {"qualityHashes",
                          {{"standard", "H"}, {"exhigh", "E"}, {"lossless", "S"}, {"hires", "S"}, {"jymaster", "S"}}},
                         {"sort", 4},
                         {"source", "kugou"},
                         {"type", "kugou"}};
  EXPECT_EQ(map_kugou_track(track), expected);
}

TEST(MapKugouTrack, NonObjectsGiveTheEmptyRecord) {
  // A bare text is not taken for a file name: "A - B.mp3" gives the empty record, although the
  // same text under FileName would be split into artist and title.
  for (const json& value : {json::array({1, 2}), json("A - B.mp3"), json(nullptr), json(5), json::object()})
    EXPECT_EQ(map_kugou_track(value), empty_record()) << value.dump();
}

// Title, artist and id worked out of the name, singer and file-name members.
TEST(MapKugouTrack, TitleAndArtist) {
  struct Case {
    const char* what;
    json track;
    std::string name, artist, id;
  };
  // The file name "A - B.mp3" loses its extension and splits at " - " into artist A and title B. A
  // singer given by its own key wins over the artist half, so singername "S" stays while the title
  // still becomes B. A title given by its own key is split only if it matches the file name or
  // starts with the known artist. Without a hash or audio id the id is the title after that split
  // but before trailing hyphens are cut, which is why "A -" gives name "A" and id "A -".
  const std::vector<Case> cases = {
      {"file name only", {{"FileName", "A - B.mp3"}, {"hash", "H"}}, "B", "A", "H"},
      {"title equal to the file name is split",
       {{"filename", "A - B"}, {"songname", "A - B"}, {"singername", "S"}},
       "B",
       "S",
       "B"},
      {"title matches the file name by match key",
       {{"filename", "A - B.MP3"}, {"songname", "a  -  b"}, {"singername", "S"}},
       "B",
       "S",
       "B"},
      {"title differing from the file name stays",
       {{"filename", "A - B"}, {"songname", "Other"}, {"hash", "H"}},
       "Other",
       "A",
       "H"},
      {"file name without separator fills an empty title", {{"filename", "Just a title.wav"}}, "Just a title", "",
       "Just a title"},
      {"title repeating the artist loses it", {{"name", "A - B"}, {"singername", "a"}}, "B", "a", "B"},
      {"artist matched across case and spaces",
       {{"name", "Jay  Chou - Sunny"}, {"singername", "  JAY\u3000chou "}},
       "Sunny",
       "JAY chou",
       "Sunny"},
      {"title with another artist in front stays", {{"name", "A - B"}, {"singername", "C"}}, "A - B", "C", "A - B"},
      {"title split needs an artist", {{"name", "A - B"}}, "A - B", "", "A - B"},
      {"trailing hyphen leaves the name, not the id", {{"name", "A -"}}, "A", "", "A -"},
      {"several trailing hyphens", {{"name", "A --"}, {"audio_id", 77}}, "A", "", "77"},
      {"extension in capitals with padding", {{"songname", "  A   B .FLAC  "}}, "A B", "", "A B"},
      {"name made of an extension only", {{"songname", ".mp3"}}, "", "", ""},
      {"singerinfo names joined",
       {{"name", "T"}, {"singerinfo", json::array({{{"name", "A"}}, {{"name", " "}}, {{"name", "B"}}, 5})}},
       "T",
       "A / B",
       "T"},
      {"singerinfo not used when a singer key is set",
       {{"name", "T"}, {"singer", "S"}, {"singerinfo", json::array({{{"name", "A"}}})}},
       "T",
       "S",
       "T"},
      {"singerinfo not an array", {{"name", "T"}, {"singerinfo", {{"name", "A"}}}}, "T", "", "T"},
      {"numbers read as their JSON text", {{"songname", 2046}, {"singername", 7}}, "2046", "7", "2046"},
  };
  for (const auto& c : cases) {
    // The record is const, so operator[] cannot create a missing member. Each key read below must
    // exist in the record, or the access itself is invalid.
    const json song = map_kugou_track(c.track);
    EXPECT_EQ(song["name"], c.name) << c.what;
    EXPECT_EQ(song["artist"], c.artist) << c.what;
    EXPECT_EQ(song["id"], c.id) << c.what;
    // The list is derived from the joined artist text, so two singers give one entry named "A / B"
    // and not two entries. No artist gives an empty list, not an entry with an empty name.
    const json artists = c.artist.empty() ? json::array() : json::array({{{"name", c.artist}}});
    EXPECT_EQ(song["artists"], artists) << c.what;
  }
}

TEST(MapKugouTrack, HashesAndQualityLadder) {
  struct Case {
    const char* what;
    json track;
    std::string hash;
    json qualities;
  };
  // The main hash is settled first and then fills the qualities that have no better source. With
  // 128hash "L" and a trans_param holding ogg_320_hash "O", the main hash is L, exhigh takes O and
  // the other qualities get L. Lossless takes sqhash or flac_hash, and hires and jymaster take
  // hrhash and masterhash when present. Under the transParam spelling the expected exhigh stays at
  // the main hash "H", so the two spellings are not interchangeable here.
  const std::vector<Case> cases = {
      {"one hash serves every quality", {{"hash", "H"}}, "H", quality("H")},
      {"no hash", {{"name", "A"}}, "", quality("")},
      {"blank hash passed over", {{"hash", "  "}, {"FileHash", " F "}}, "F", quality("F")},
      {"per-quality keys",
       {{"Hash", "H"}, {"320hash", "E"}, {"sqhash", "S"}},
       "H",
       {{"standard", "H"}, {"exhigh", "E"}, {"lossless", "S"}, {"hires", "S"}, {"jymaster", "S"}}},
      {"main hash falls back through the quality keys", {{"sqhash", "S"}}, "S", quality("S")},
      {"trans_param supplies the main hash",
       {{"hash", ""}, {"trans_param", {{"ogg_128_hash", "X"}}}},
       "X",
       quality("X")},
      {"transParam spelling",
       {{"hash", "H"}, {"transParam", {{"ogg_320_hash", "O"}, {"ogg_128_hash", "L"}}}},
       "H",
       {{"standard", "H"}, {"exhigh", "H"}, {"lossless", "H"}, {"hires", "H"}, {"jymaster", "H"}}},
      {"trans_param only when the track's keys give nothing",
       {{"128hash", "L"}, {"trans_param", {{"ogg_320_hash", "O"}, {"ogg_128_hash", "X"}}}},
       "L",
       {{"standard", "L"}, {"exhigh", "O"}, {"lossless", "L"}, {"hires", "L"}, {"jymaster", "L"}}},
      {"top qualities",
       {{"hash", "H"}, {"hrhash", "R"}, {"masterhash", "M"}, {"flac_hash", "F"}},
       "H",
       {{"standard", "H"}, {"exhigh", "H"}, {"lossless", "F"}, {"hires", "R"}, {"jymaster", "M"}}},
      {"trans_param not an object", {{"trans_param", "X"}}, "", quality("")},
  };
  for (const auto& c : cases) {
    const json song = map_kugou_track(c.track);
    EXPECT_EQ(song["hash"], c.hash) << c.what;
    // Playable depends on the main hash alone, so a track with a name but no hash is mapped in
    // full and marked false.
    EXPECT_EQ(song["playable"], !c.hash.empty()) << c.what;
    EXPECT_EQ(song["qualityHashes"], c.qualities) << c.what;
  }
  // The id falls back from the hash to the album audio id.
  EXPECT_EQ(map_kugou_track({{"name", "A"}, {"mixsongid", 5}})["id"], "5");
}

TEST(MapKugouTrack, DurationPositionAndFee) {
  struct Case {
    json track;
    std::uint64_t duration;
  };
  // The record holds milliseconds. A value up to 1000 is taken as seconds and multiplied, and a
  // larger one is kept: 1000 becomes 1000000, but 1001 stays 1001. A zero or unreadable value
  // passes the turn to the next key, so timelength 0 yields to duration 215, and " 215" with its
  // leading space yields to interval 240, giving 240000.
  const std::vector<Case> durations = {
      {{{"timelength", 215000}}, 215000},  {{{"duration", 215}}, 215000},
      {{{"duration", 1}}, 1000},           {{{"duration", 1000}}, 1000000},
      {{{"duration", 1001}}, 1001},        {{{"timelength", 0}, {"duration", 215}}, 215000},
      {{{"duration", "215"}}, 215000},     {{{"duration", 215.5}}, 0},
      {{{"interval", -3}}, 0},             {{{"time_length", " 215"}, {"interval", 240}}, 240000},
  };
  for (const auto& c : durations) EXPECT_EQ(map_kugou_track(c.track)["duration"], c.duration) << c.track.dump();

  // An fsort of 0 counts as not set, so the search goes on to pos, where the text "+7" reads as 7.
  // A media_pay_type of true reads as a fee of 1.
  const json song = map_kugou_track({{"fsort", 0}, {"pos", "+7"}, {"media_pay_type", true}});
  EXPECT_EQ(song["fsort"], 7);
  EXPECT_EQ(song["sort"], 7);
  EXPECT_EQ(song["position"], 7);
  EXPECT_EQ(song["fee"], 1);
}

TEST(MapKugouTrack, AlbumAndCover) {
  EXPECT_EQ(map_kugou_track({{"albumInfo", {{"name", "Alb"}}}})["album"], "Alb");
  // With both spellings present, albuminfo is read before albumInfo. Their order in the literal
  // has no bearing, since json objects keep their keys sorted by default.
  EXPECT_EQ(map_kugou_track({{"albuminfo", {{"name", "First"}}}, {"albumInfo", {{"name", "Second"}}}})["album"],
            "First");
  // A flat album key wins over the nested object.
  EXPECT_EQ(map_kugou_track({{"albumname", "Flat"}, {"albuminfo", {{"name", "Nested"}}}})["album"], "Flat");
  // The album is taken as given, not cleaned.
  EXPECT_EQ(map_kugou_track({{"album", "Live  Tour.mp3"}})["album"], "Live  Tour.mp3");

  // Every {size} in the address is replaced, not just the first.
  EXPECT_EQ(map_kugou_track({{"pic", "http://i.invalid/{size}/a_{size}.jpg"}})["cover"],
            "http://i.invalid/300/a_300.jpg");
  // The cover may also come from trans_param, and an address without a scheme stays without one.
  EXPECT_EQ(map_kugou_track({{"trans_param", {{"union_cover", "//i.invalid/{size}.png"}}}})["cover"],
            "//i.invalid/300.png");
  EXPECT_EQ(map_kugou_track({{"img", "{size}{size}"}})["cover"], "300300");
}

TEST(FirstKugouNumber, Readings) {
  struct Case {
    json value;
    std::uint64_t expected;
  };
  // Keys are tried in the order given, and a value that reads as 0 does not stop the search: "abc"
  // and false both move on to pos. Text must be digits throughout with at most one leading plus,
  // so " 1", "++1" and "1.5" give 0. The largest 64-bit value is accepted, while one more gives 0
  // instead of wrapping round. Floating-point numbers are refused even when whole, as with 1e3,
  // and a pos inside a nested object is not searched.
  const std::vector<Case> cases = {
      {{{"sort", "abc"}, {"pos", 3}}, 3},
      {{{"sort", true}}, 1},
      {{{"sort", false}, {"pos", 2}}, 2},
      {{{"sort", -2}}, 0},
      {{{"sort", "-2"}}, 0},
      {{{"sort", "+12"}}, 12},
      {{{"sort", "+"}}, 0},
      {{{"sort", "++1"}}, 0},
      {{{"sort", " 1"}}, 0},
      {{{"sort", "1 "}}, 0},
      {{{"sort", ""}}, 0},
      {{{"sort", "1.5"}}, 0},
      {{{"sort", 1e3}}, 0},
      {{{"sort", "18446744073709551615"}}, 18446744073709551615ull},
      {{{"sort", "18446744073709551616"}}, 0},
      {{{"sort", 18446744073709551615ull}}, 18446744073709551615ull},
      {{{"sort", nullptr}, {"pos", json::array({1})}}, 0},
      {{{"sort", {{"pos", 1}}}}, 0},
      {json::array({1}), 0},
      {json("5"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(first_kugou_number(c.value, {"sort", "pos"}), c.expected) << c.value.dump();
  // An int literal in C++ is stored as a signed json number, while the parser stores a
  // non-negative integer as unsigned. This covers the second storage kind, which the small
  // literals above do not reach.
  EXPECT_EQ(first_kugou_number(json::parse(R"({"sort": 7})"), {"sort"}), 7u);  // parsed as unsigned
  EXPECT_EQ(first_kugou_number(json::parse(R"({"sort": 7.0})"), {"sort"}), 0u);
}

TEST(FirstStringOf, TrackThenTransParamThenMainHash) {
  // The blank "a" must be passed over as if it were absent, so that the lookup moves on to "b".
  const json track = {{"a", " "}, {"b", "B"}};
  const json tp = {{"x", "X"}};
  // A track without trans_param is represented by null, which must be skipped without an error.
  const json no_tp = nullptr;
  const std::string hash = "H";
  EXPECT_EQ(first_string_of({track, tp, hash}, {"a", "b"}, {"x"}), "B");
  EXPECT_EQ(first_string_of({track, tp, hash}, {"a"}, {"x"}), "X");
  // With no keys to try in the second source, the main hash is the answer even though that source
  // holds a usable text.
  EXPECT_EQ(first_string_of({track, tp, hash}, {"a"}, {}), "H");
  EXPECT_EQ(first_string_of({track, no_tp, hash}, {"a"}, {"x"}), "H");
}

TEST(KugouText, CleanAndMatchKey) {
  struct Case {
    std::string in, clean, key;
  };
  // Cleaning trims the ends, turns each run of whitespace into one space and cuts a single audio
  // extension in either case: "x.flac.mp3" keeps ".flac". The ideographic space U+3000 counts as
  // whitespace. The match key is the cleaned text in lower case without spaces, and lowering
  // reaches beyond ASCII, so "ÉTÉ Ñu" becomes "étéñu". The key is for comparing, never for
  // display.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"  A\t\tB \n", "A B", "ab"},
      {"Song.mp3", "Song", "song"},
      {"Song .M4A", "Song", "song"},
      {"x.flac.mp3", "x.flac", "x.flac"},
      {"x.mp3 y", "x.mp3 y", "x.mp3y"},
      {"a.AAC", "a", "a"},
      {"a.ogg", "a", "a"},
      {".wav", "", ""},
      {"mp3", "mp3", "mp3"},
      {"周杰伦\u3000 晴天.mp3", "周杰伦 晴天", "周杰伦晴天"},
      {"ÉTÉ Ñu", "ÉTÉ Ñu", "étéñu"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_kugou_text(c.in), c.clean) << c.in;
    EXPECT_EQ(kugou_match_key(c.in), c.key) << c.in;
  }
}

TEST(KugouText, SingerNames) {
  // Names are cleaned one by one, and a number is read as text. Entries with an empty, null or
  // missing name drop out, as does the bare text "C", which is not an object. Duplicates stay: " A
  // B " and "A B" both give "A B".
  const json singers = json::array({{{"name", " A  B "}},
                                    {{"name", ""}},
                                    {{"name", nullptr}},
                                    {{"id", 1}},
                                    "C",
                                    {{"name", 42}},
                                    {{"name", "A B"}}});
  EXPECT_EQ(kugou_singer_names(singers), (std::vector<std::string>{"A B", "42", "A B"}));
  // A single singer object is not treated as a list of one.
  EXPECT_TRUE(kugou_singer_names({{"name", "A"}}).empty());
}

TEST(FilterKugouTrack, KeepsNamedTracksUnchanged) {
  const json named = {{"hash", "H"}, {"FileName", "A - B.mp3"}};
  auto kept = filter_kugou_track(named);
  ASSERT_TRUE(kept.has_value());
  // The filter hands back the mapped record, not the raw track it was given.
  EXPECT_EQ(*kept, map_kugou_track(named));

  // A name is enough: the hash may be empty.
  EXPECT_TRUE(filter_kugou_track({{"name", "T"}}).has_value());
  // What counts is the name after mapping, so a member that is present may still not help: " - "
  // is reduced to nothing by trimming and cutting the hyphen, and ".mp3" by removing the
  // extension. A hash does not make up for a missing name.
  for (const json& nameless :
       {json{{"hash", "H"}}, json{{"name", " - "}, {"hash", "H"}}, json{{"songname", ".mp3"}}, json(nullptr)})
    EXPECT_FALSE(filter_kugou_track(nameless).has_value()) << nameless.dump();
}

TEST(FilterKugouTrack, ListKeepsOrderAndDropsNameless) {
  // The second, third and fifth entries end up without a name. The last has no name key but
  // passes, because its file name "X - Four" supplies the title "Four".
  std::vector<json> tracks = {{{"name", "One"}, {"hash", "1"}}, {{"hash", "2"}}, json::array(),
                              {{"name", "Three"}},             {{"name", "--"}}, {{"filename", "X - Four"}}};
  // The list is given up to the call by the move, so tracks must not be read after this line.
  auto kept = filter_mapped_kugou_tracks(std::move(tracks));
  std::vector<std::string> names;
  for (const auto& song : kept) names.push_back(song["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Three", "Four"}));
  EXPECT_EQ(kept[0], map_kugou_track({{"name", "One"}, {"hash", "1"}}));
  EXPECT_TRUE(filter_mapped_kugou_tracks({}).empty());
}

}  // namespace
}  // namespace qb::server
