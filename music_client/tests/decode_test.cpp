// The strict reply decoder, on the NetEase song record (it has every kind of member: integers,
// texts, a list, a nested record and alternative keys) and on small records of its own.

#include <gtest/gtest.h>

#include "decode/strict_json.hpp"
#include "platform/netease/records.hpp"

namespace qb::music {
namespace {

using netease::NSong;

// The well-formed song that several cases extend with text before or after it.
constexpr const char* kSong =
    R"({"id":5,"name":"A","ar":[{"id":2,"name":"x"}],"al":{"id":7,"name":"B","picUrl":"U"}})";

// One body and the words that name it in a failure message, since a loop gives no other hint of
// which case broke.
struct Case {
  const char* what;
  std::string body;
};

TEST(StrictDecode, AcceptsWellFormedSongsInEveryAllowedShape) {
  // Strictness covers listed keys only: unknown ones may hold anything and may even repeat. The
  // array form gives members by position, here id, name, artists and album, and it also works for
  // the nested album. The largest id is 2^64 - 1.
  const std::vector<Case> ok = {
      {"plain", kSong},
      {"white space after the value", std::string(kSong) + " \n\t\r "},
      {"white space before the value", std::string(" \n") + kSong},
      {"alternative keys", R"({"id":5,"name":"A","artists":[],"album":{"id":7,"name":"B","picUrl":""}})"},
      {"unknown keys of any value", R"({"x":null,"id":5,"y":[1,{"z":2}],"name":"A","ar":[],"al":{"id":7,"name":"B","picUrl":"U","q":1.5}})"},
      {"an unknown key repeated", R"({"x":1,"x":2,"id":5,"name":"A","ar":[],"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"array form", R"([5,"A",[],[7,"B","U"]])"},
      {"largest u64", R"({"id":18446744073709551615,"name":"A","ar":[],"al":{"id":0,"name":"B","picUrl":"U"}})"},
  };
  for (const auto& c : ok) EXPECT_TRUE(decode::decode_body<NSong>(c.body).has_value()) << c.what;

  // The loop above shows only that the array form decodes; this one checks that each position
  // lands in the right member.
  auto song = decode::decode_body<NSong>(R"([5,"A",[],[7,"B","U"]])");
  ASSERT_TRUE(song);
  EXPECT_EQ(song->id, 5u);
  EXPECT_EQ(song->name, "A");
  EXPECT_TRUE(song->ar.empty());
  EXPECT_EQ(song->al.id, 7u);
  EXPECT_EQ(song->al.name, "B");
  EXPECT_EQ(song->al.pic_url, "U");
}

TEST(StrictDecode, RefusesEveryBreachOfTheRules) {
  // A key and its alternative count as the same member, so giving both is a duplicate even with
  // equal values. Numbers are not converted: "5" and 1.0 are refused as ids, and
  // 18446744073709551616 is one past the largest. The last case is an ordinary literal because a
  // raw one would keep \xff as four characters.
  const std::vector<Case> bad = {
      {"trailing garbage", std::string(kSong) + " x"},
      {"two values", std::string(kSong) + kSong},
      {"empty body", ""},
      {"html page", "<html><body>502 Bad Gateway</body></html>"},
      {"missing required member", R"({"id":5,"name":"A","ar":[]})"},
      {"duplicate listed key", R"({"id":5,"id":6,"name":"A","ar":[],"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"key and its alternative", R"({"id":5,"name":"A","ar":[],"artists":[],"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"album under both keys", R"({"id":5,"name":"A","ar":[],"al":{"id":7,"name":"B","picUrl":"U"},"album":{"id":7,"name":"B","picUrl":"U"}})"},
      {"duplicate in a nested record", R"({"id":5,"name":"A","ar":[],"al":{"id":7,"name":"B","picUrl":"U","picUrl":"V"}})"},
      {"id as quoted number", R"({"id":"5","name":"A","ar":[],"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"negative id", R"({"id":-1,"name":"A","ar":[],"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"fractional id", R"({"id":1.5,"name":"A","ar":[],"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"integral float id", R"({"id":1.0,"name":"A","ar":[],"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"id beyond u64", R"({"id":18446744073709551616,"name":"A","ar":[],"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"null text", R"({"id":5,"name":null,"ar":[],"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"number as text", R"({"id":5,"name":5,"ar":[],"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"null list", R"({"id":5,"name":"A","ar":null,"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"null picUrl", R"({"id":5,"name":"A","ar":[],"al":{"id":7,"name":"B","picUrl":null}})"},
      {"null record", R"({"id":5,"name":"A","ar":[],"al":null})"},
      {"text where a record stands", R"({"id":5,"name":"A","ar":[],"al":"B"})"},
      {"bad list element", R"({"id":5,"name":"A","ar":[{"id":1}],"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"array form too short", R"([5,"A",[]])"},
      {"array form too long", R"([5,"A",[],[7,"B","U"],1])"},
      {"keys differ in case", R"({"ID":5,"name":"A","ar":[],"al":{"id":7,"name":"B","picUrl":"U"}})"},
      {"invalid UTF-8 in a text", "{\"id\":5,\"name\":\"\xff\",\"ar\":[],\"al\":{\"id\":7,\"name\":\"B\",\"picUrl\":\"U\"}}"},
  };
  for (const auto& c : bad) EXPECT_FALSE(decode::decode_body<NSong>(c.body).has_value()) << c.what;
}

TEST(StrictDecode, NamesTheRecordWhenAValueOfTheWrongTypeStandsForIt) {
  // The album is the member at fault, so the error has to name the album's record and not just the
  // song around it.
  auto r = decode::decode_body<NSong>(R"({"id":5,"name":"A","ar":[],"al":3})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("struct NSongAlbum"), std::string::npos) << r.error().message;
  r = decode::decode_body<NSong>("null");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("struct NSong"), std::string::npos) << r.error().message;
}

// Covers the kinds of member the song record lacks: optional values, a signed number, a flag and a
// list that must hold exactly one element.
struct Probe {
  std::optional<std::string> text;
  std::int64_t signed_number = 0;
  std::optional<bool> flag;
  decode::Single<std::string> one;
};

constexpr auto fields_of(decode::Type<Probe>) {
  using decode::field;
  // The order of the fields is also the order of the array form, so moving one changes which
  // bodies decode. The key for signed_number is "n".
  return decode::record<Probe>("Probe", field("text", &Probe::text), field("n", &Probe::signed_number),
                               field("flag", &Probe::flag), field("one", &Probe::one));
}

TEST(StrictDecode, OptionalSignedAndSingleElementMembers) {
  // The smallest 64-bit value has to survive exactly, and the optional members may be left out.
  auto p = decode::decode_body<Probe>(R"({"n":-9223372036854775808,"one":["x"]})");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_FALSE(p->text);
  EXPECT_FALSE(p->flag);
  EXPECT_EQ(p->signed_number, INT64_MIN);
  EXPECT_EQ(p->one.value, "x");

  // An explicit null in an optional member reads the same as leaving it out.
  p = decode::decode_body<Probe>(R"({"text":null,"flag":null,"n":9223372036854775807,"one":["x"]})");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->text);
  EXPECT_EQ(p->signed_number, INT64_MAX);

  p = decode::decode_body<Probe>(R"({"text":"t","flag":true,"n":0,"one":["x"]})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "t");
  EXPECT_EQ(p->flag, true);

  // Array form: every member has its place, optional ones too.
  EXPECT_TRUE(decode::decode_body<Probe>(R"([null,1,null,["x"]])"));
  // Dropping the null does not shift the rest: ["x"] would stand in the flag's place and "one"
  // would have none.
  EXPECT_FALSE(decode::decode_body<Probe>(R"([null,1,["x"]])"));

  // The first number is one above the largest signed value. A list of none or two does not fit
  // "one", nor does a bare text; 1 and "true" are not flags. A null still counts as an occurrence,
  // so a second "text" after it is a duplicate.
  for (const char* body : {R"({"n":9223372036854775808,"one":["x"]})", R"({"n":1,"one":[]})",
                           R"({"n":1,"one":["x","y"]})", R"({"n":1,"one":"x"})", R"({"n":1,"one":["x"],"flag":1})",
                           R"({"n":1,"one":["x"],"flag":"true"})", R"({"n":1,"one":["x"],"text":null,"text":"a"})"})
    EXPECT_FALSE(decode::decode_body<Probe>(body)) << body;
}

struct Shelf {
  std::vector<std::string> names;  // missing or null: none
  std::vector<netease::NSongArtist> entries;  // entries that do not fit are dropped
};

constexpr auto fields_of(decode::Type<Shelf>) {
  using decode::field;
  // The two loosened rules are separate: "names" may be missing or null, while "entries" must be a
  // list but may hold elements that do not decode.
  return decode::record<Shelf>("Shelf", field("names", &Shelf::names).defaulted(),
                               field("entries", &Shelf::entries).skipping_odd_entries());
}

TEST(StrictDecode, DefaultedMembersAndListsThatSkipOddEntries) {
  // Of the five entries the text id, the null and the 7 are dropped. The kept ones stay in order,
  // so index 1 holds id 3.
  auto s = decode::decode_body<Shelf>(R"({"entries":[{"id":1,"name":"a"},{"id":"2","name":"b"},null,7,{"id":3,"name":"c"}]})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(s->names.empty());
  ASSERT_EQ(s->entries.size(), 2u);
  EXPECT_EQ(s->entries[1].id, 3u);
  EXPECT_TRUE(decode::decode_body<Shelf>(R"({"names":null,"entries":[]})"));
  // In array form a defaulted member still needs its place, filled here with null.
  EXPECT_TRUE(decode::decode_body<Shelf>(R"([null,[]])"));

  // The properties loosen absence and entries only: a member of the wrong type still fails.
  for (const char* body : {R"({"names":"a","entries":[]})", R"({"names":[1],"entries":[]})", R"({"names":[]})",
                           R"({"entries":null})", R"({"entries":{}})", R"({"entries":[],"names":[],"names":[]})"})
    EXPECT_FALSE(decode::decode_body<Shelf>(body)) << body;
}

TEST(StrictDecode, DeepNestingFailsWithoutExhaustingTheStack) {
  // The brackets balance, so this is valid JSON and depth is the one reason to refuse it. The
  // parser has to return an error here; recursing once per level could overflow the stack.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  EXPECT_FALSE(decode::parse(deep));
  // Objects are tried apart from arrays so that neither kind of nesting escapes the limit.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(100000, '}');
  EXPECT_FALSE(decode::parse(objects));
  // Ordinary nesting is fine.
  EXPECT_TRUE(decode::parse(std::string(60, '[') + std::string(60, ']')));
}

}  // namespace
}  // namespace qb::music
