// The records' strict readers and their writers.
#include <gtest/gtest.h>

#include "quillbeat/plugin/records.hpp"

namespace qb::plugin {
namespace {

json parse(std::string_view text) { return json::parse(text); }

// Gives the reader's error text, or "(read)" when the record was accepted, so a case that wrongly
// succeeds shows up as a plain text mismatch and error() is not asked of a successful result.
template <class R>
std::string error_of(std::string_view text) {
  auto r = read_record<R>(parse(text));
  return r ? std::string("(read)") : r.error();
}

// currentTime, playbackRate and updatedAt are written as integers on purpose: the record holds
// floats, and the tests below check the conversion. nativeSource is left out to show that it is
// optional. The word true must occur only once here, because the boolean case replaces its first
// occurrence with 1.
const char* kSnapshot =
    R"({"source":"https://a/x.mp3","title":"T","artist":"A","artwork":"","currentTime":12,"duration":200.5,)"
    R"("volume":0.8,"playbackRate":1,"isPlaying":true,"updatedAt":1700000000000})";

// Compares whole messages, so the wording is part of what the readers promise. The errors are
// produced while the table is being built; the loop afterwards only compares them.
TEST(Records, ReaderMessages) {
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  };
  // The number cases sit on the edges of the types. 9223372036854775808 is one more than the
  // largest i64, so the kind is right and the value is not: "invalid value". 18446744073709551616
  // is one more than the largest u64; the parser can hold it only as a float, so it is reported as
  // "invalid type". 800.0 is refused for i64 although it is whole. In the order cases, updatedAt
  // is missing too but the null title is reported first, and baseUrl sorts before provider, so the
  // message names 2 and not 1.
  const Case cases[] = {
      {"missing member", error_of<HapticRequest>("{}"), "missing field `kind`"},
      {"null for a text", error_of<HapticRequest>(R"({"kind":null})"), "invalid type: null, expected a string"},
      {"integer for a text", error_of<HapticRequest>(R"({"kind":5})"), "invalid type: integer `5`, expected a string"},
      {"boolean for a text", error_of<HapticRequest>(R"({"kind":true})"),
       "invalid type: boolean `true`, expected a string"},
      {"record not an object", error_of<HapticRequest>("[1]"), "invalid type: sequence, expected struct HapticRequest"},
      {"null record", error_of<HapticRequest>("null"), "invalid type: null, expected struct HapticRequest"},
      {"text record", error_of<HapticRequest>(R"("a\"b")"),
       R"(invalid type: string "a\"b", expected struct HapticRequest)"},
      {"nested record", error_of<PlaybackSnapshotRequest>(R"({"snapshot":5})"),
       "invalid type: integer `5`, expected struct PlaybackSnapshot"},
      {"integer for a boolean",
       error_of<PlaybackSnapshotRequest>(std::string(R"({"snapshot":)") + std::string(kSnapshot).replace(
                                             std::string(kSnapshot).find("true"), 4, "1") + "}"),
       "invalid type: integer `1`, expected a boolean"},
      {"text for a float", error_of<NativeTransportRequest>(R"({"command":"seek","position":"3"})"),
       R"(invalid type: string "3", expected f64)"},
      {"float for i64", error_of<NativeLoginMonitorState>(
                            R"({"active":true,"provider":"","status":"idle","loggedIn":false,"code":800.0})"),
       "invalid type: floating point `800.0`, expected i64"},
      {"i64 overflow", error_of<NativeLoginMonitorState>(
                           R"({"active":true,"provider":"","status":"idle","loggedIn":false,"code":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"negative u64", error_of<MobileLocalLibraryFile>(R"({"id":"i","name":"n","url":"u","kind":"audio","size":-1})"),
       "invalid value: integer `-1`, expected u64"},
      {"fraction for u64", error_of<MobileLocalLibraryFile>(R"({"id":"i","name":"n","url":"u","kind":"audio","size":1.5})"),
       "invalid type: floating point `1.5`, expected u64"},
      {"past u64", error_of<MobileLocalLibraryFile>(
                       R"({"id":"i","name":"n","url":"u","kind":"audio","size":18446744073709551616})"),
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"map for a text", error_of<QQLoginResponse>(R"({"ok":false,"cookie":{}})"), "invalid type: map, expected a string"},
      // Wrong values are found while reading (names in byte order), missing ones only after.
      {"wrong before missing",
       error_of<PlaybackSnapshot>(R"({"source":"s","title":null,"artist":"a","artwork":"","currentTime":1,)"
                                  R"("duration":1,"volume":1,"playbackRate":1,"isPlaying":true})"),
       "invalid type: null, expected a string"},
      {"first missing in field order",
       error_of<PlaybackSnapshot>(R"({"source":"s","title":"t","artist":"a","artwork":"","currentTime":1,"duration":1,)"
                                  R"("volume":1,"playbackRate":1,"isPlaying":true})"),
       "missing field `updatedAt`"},
      {"byte order of names", error_of<LoginMonitorRequest>(R"({"provider":1,"baseUrl":2})"),
       "invalid type: integer `2`, expected a string"},
  };
  // EXPECT rather than ASSERT, so one wrong message does not hide the cases after it.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Reads a record and writes it back, which shows what reading changes: integers become floats in
// float fields, absent optional members become null, and undeclared members disappear.
TEST(Records, ReadingKeepsIntegersAndFloatsApartAndDropsUndeclaredMembers) {
  auto s = read_record<PlaybackSnapshot>(parse(kSnapshot));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->currentTime, 12.0);
  // An absent optional member is no error; it reads as empty and is written as null below.
  EXPECT_FALSE(s->nativeSource);
  // Compared as text, because comparing parsed values would show neither the field order nor the
  // difference between 12 and 12.0.
  EXPECT_EQ(compact_text(write_record(*s)),
            R"({"source":"https://a/x.mp3","nativeSource":null,"title":"T","artist":"A","artwork":"","currentTime":12.0,)"
            R"("duration":200.5,"volume":0.8,"playbackRate":1.0,"isPlaying":true,"updatedAt":1700000000000.0})");

  // Unknown members must not fail the read, or a page sending an additional member could no longer
  // use the command.
  auto h = read_record<HapticRequest>(parse(R"({"kind":"light","extra":1})"));
  ASSERT_TRUE(h);
  EXPECT_EQ(compact_text(write_record(*h)), R"({"kind":"light"})");

  // A member given twice counts once, with its last value.
  EXPECT_EQ(read_record<HapticRequest>(parse(R"({"kind":"a","kind":"b"})"))->kind, "b");

  // code is a signed integer, so a negative one is kept as it is. message is absent here and
  // causes no error.
  auto code = read_record<NativeLoginMonitorState>(
      parse(R"({"active":false,"provider":"qq","status":"error","code":-5,"loggedIn":false})"));
  // ASSERT stops the test here, since the next line needs a record that was really read.
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code->code, -5);
}

// The inputs leave out optional members and give others out of order; the written text must still
// hold each declared member, in field order, with null for the absent ones.
TEST(Records, RepliesAreWrittenWithEveryMemberInFieldOrder) {
  struct Case {
    std::string got;
    const char* want;
  };
  // Each input goes through the reader and then the writer. The results are dereferenced directly,
  // so a new case needs an input that its reader accepts.
  const Case cases[] = {
      {compact_text(write_record(*read_record<NativeTransportRequest>(parse(R"({"command":"seek"})")))),
       R"({"command":"seek","position":null})"},
      {compact_text(write_record(*read_record<NativeChromeSnapshotRequest>(
           parse(R"({"snapshot":{"searchVisible":false,"searchQuery":"周杰伦","pageToken":"p1"}})")))),
       R"({"snapshot":{"pageToken":"p1","searchQuery":"周杰伦","searchVisible":false}})"},
      {compact_text(write_record(*read_record<QQLoginResponse>(
           parse(R"({"message":"已取消 QQ 音乐登录","cancelled":true,"ok":false})")))),
       R"({"ok":false,"cookie":null,"cancelled":true,"message":"已取消 QQ 音乐登录"})"},
      {compact_text(write_record(*read_record<NativeLoginMonitorState>(
           parse(R"({"status":"waiting","provider":"qq","loggedIn":false,"active":true,"extra":[1]})")))),
       R"({"active":true,"provider":"qq","status":"waiting","code":null,"loggedIn":false,"message":null})"},
      {compact_text(write_file_list(*read_file_list(
           parse(R"([{"id":"a","name":"n.mp3","url":"quillbeat-local://media/a.mp3","kind":"audio","size":3,"title":"t"}])")))),
       R"([{"id":"a","name":"n.mp3","url":"quillbeat-local://media/a.mp3","kind":"audio","size":3,"content":null,)"
       R"("title":"t","artist":null,"album":null,"cover":null,"duration":null}])"},
      {compact_text(write_file_list(*read_file_list(parse("[]")))), "[]"},
  };
  // These cases carry no label; the expected text is enough to tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // The list reader stops at the first bad element: in the second line the object without a name
  // is reported, not the 3 behind it. A 3 on its own gives the type error of the element's record.
  EXPECT_EQ(read_file_list(parse(R"({"a":1})")).error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(read_file_list(parse(R"([{"id":"a"}, 3])")).error(), "missing field `name`");
  EXPECT_EQ(read_file_list(parse(R"([3])")).error(), "invalid type: integer `3`, expected struct MobileLocalLibraryFile");
}

}  // namespace
}  // namespace qb::plugin
