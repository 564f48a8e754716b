/*
 * Checks read_settings_text by giving it and a full tree parse the same text and comparing status,
 * kept strings and schema version. Hand-picked texts come first, then tight limits, then seeded
 * random edits of two documents, with expect_as_reference doing the comparison. Nesting depth and
 * string capacity have no counterpart in the tree parse, so the last two tests assert on the
 * reader's result directly.
 */
#include "storage/settings_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qb::server {
namespace {

using json = nlohmann::json;

// What the reader must give, written the plain way: parse the whole document into a tree, take
// "settings" (or the document), and keep the string members among the first names in key order.
SettingsText reference(std::string_view text, const SettingsLimits& limits) {
  SettingsText out;
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return out;
  // Set before the shape checks, so valid JSON that is not an object, such as 12 or null, is Ok
  // with nothing kept.
  out.status = SettingsText::Status::Ok;
  if (!doc.is_object()) return out;
  // Only a number parsed as an unsigned integer counts: 18446744073709551615 is taken, while 2.0,
  // -0 and 18446744073709551616 (which becomes a float) leave the version unset.
  if (auto v = doc.find("schemaVersion"); v != doc.end() && v->is_number_unsigned()) out.schema_version = v->get<std::uint64_t>();
  // A "settings" member of the wrong type still wins over the document, so {"settings":"not an
  // object","a":"1"} keeps nothing.
  const json& source = doc.contains("settings") ? doc["settings"] : doc;
  if (!source.is_object()) return out;
  std::size_t visited = 0;
  // A dropped member uses up a place too, because continue still runs ++visited.
  for (auto it = source.begin(); it != source.end() && visited < limits.max_members; ++it, ++visited) {
    if (it.key().size() > limits.max_key_bytes || !it->is_string()) continue;
    if (it->get_ref<const std::string&>().size() > limits.max_value_bytes) continue;
    out.settings[it.key()] = *it;
  }
  return out;
}

void expect_as_reference(std::string_view text, const SettingsLimits& limits = {}) {
  SCOPED_TRACE(testing::PrintToString(std::string(text.substr(0, 200))));
  const SettingsText want = reference(text, limits);
  const SettingsText got = read_settings_text(text, limits);
  ASSERT_EQ(got.status, want.status);
  EXPECT_EQ(got.settings, want.settings);
  EXPECT_EQ(got.schema_version, want.schema_version);
}

TEST(SettingsReader, KeepsWhatTheWholeDocumentWouldKeep) {
  const char* cases[] = {
      R"({"settings":{"a":"1","b":2,"c":{"d":"e"}}})",
      R"({"a":"1","schemaVersion":2})",
      R"({"schemaVersion":"2","settings":{}})",
      R"({"schemaVersion":2.0})",
      R"({"schemaVersion":-1})",
      R"({"schemaVersion":-0})",
      R"({"schemaVersion":18446744073709551615})",
      R"({"schemaVersion":18446744073709551616})",
      R"({"schemaVersion":1,"schemaVersion":[3]})",
      R"({"schemaVersion":[3],"schemaVersion":4})",
      R"({"settings":"not an object","a":"1"})",
      R"({"settings":null})",
      R"({"settings":[{"a":"1"}]})",
      R"({"settings":{"a":"1"},"settings":{"b":"2"}})",
      R"({"settings":{"a":"1"},"settings":7})",
      R"({"settings":7,"settings":{"a":"1"}})",
      R"({"a":"1","a":2})",
      R"({"a":2,"a":"1"})",
      R"({"settings":{"a":"x","a":{"y":"z"},"b":"\u00e9\ud83d\ude00\n"}})",
      R"({"settings":{"deep":{"settings":{"a":"no"}},"x":"yes"}})",
      R"({"outer":{"settings":{"a":"no"}},"b":"yes"})",
      R"(["a","b"])", R"("text")", "12", "null", "", "{", "not json", R"({"a":"1"} x)",
      "\xEF\xBB\xBF{\"a\":\"bom\"}",
      R"({"\u0061":"escaped key","a":"plain"})",
  };
  for (const char* text : cases) expect_as_reference(text);
}

TEST(SettingsReader, OnlyTheFirstNamesInKeyOrderCountWhateverTheirOrderInTheText) {
  const SettingsLimits small{4, 3, 5};
  const char* cases[] = {
      // kept and dropped members alike count towards the first four names
      R"({"e":"5","d":"4","c":"3","b":2,"a":"1"})",
      R"({"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6"})",
      R"({"z":"1","y":"2","x":"3","w":"4","v":"5","u":"6","a":"7"})",
      // a name pushed out stays out, even when it comes again
      R"({"e":"5","a":"1","b":"2","c":"3","d":"4","e":"again"})",
      R"({"d":"4","d":"again","c":"3","b":"2","a":"1"})",
      // long names and long values are examined and dropped
      R"({"abcd":"1","b":"2","c":"123456","d":"12345","e":"1"})",
      R"({"settings":{"abcd":"1","b":"\u00e9\u00e9\u00e9"}})",
      R"({"settings":{"b":"\n\n\n\n\n","c":"\n\n\n\n\n\n"}})",
      "{\"\xC3\xA9\":\"1\",\"a\":\"2\",\"\xE4\xB8\xAD\":\"3\",\"b\":\"4\",\"c\":\"5\"}",
  };
  for (const char* text : cases) expect_as_reference(text, small);
  expect_as_reference(R"({"a":"1","b":"2"})", SettingsLimits{0, 128, 16});
}

TEST(SettingsReader, MutatedDocumentsAgreeWithTheWholeDocumentReading) {
  const SettingsLimits small{5, 4, 6};
  const std::string seeds[] = {
      R"({"schemaVersion":2,"settings":{"b":"x","a":"long text","bb":1,"c":{"k":"v"},"a":"y","d":"","eeeee":"z","f":"g"}})",
      R"({"e":"1","d":[1,2,{"x":"y"}],"c":"3","settings":7,"b":"\u00e9","a":null,"settings":{"q":"r"}})",
  };
  const char alphabet[] = "{}[]\":,\\u0123456789abcdefs-+.eEtrun \t\n\x01\xc3\xa9";
  std::uint32_t rng = 4242;
  // The fixed seed and wrapping 32-bit arithmetic repeat the same edits on each run, so a failure
  // can be reproduced.
  const auto next = [&] { return rng = rng * 1664525u + 1013904223u; };
  for (const auto& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      std::string text = seed;
      for (int edits = 1 + next() % 3; edits > 0; --edits) {
        // May equal text.size(), which only the insertion can use; replacing or erasing there does
        // nothing.
        const std::size_t at = next() % (text.size() + 1);
        const char c = alphabet[next() % (sizeof alphabet - 1)];
        switch (next() % 3) {
          case 0: if (at < text.size()) text[at] = c; break;
          case 1: text.insert(at, 1, c); break;
          default: if (at < text.size()) text.erase(at, 1); break;
        }
      }
      expect_as_reference(text, small);
      // Stops at the first disagreement, before thousands more rounds bury it in output.
      if (HasFailure()) return;
    }
  }
}

TEST(SettingsReader, NestingPastTheLimitIsTooDeepAndKeepsNothing) {
  // "settings" comes before the deep member, so "a" has already been passed when the limit is hit
  // and must still not be returned.
  const std::string deep = R"({"settings":{"a":"1"},"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  const SettingsText r = read_settings_text(deep);
  EXPECT_EQ(r.status, SettingsText::Status::TooDeep);
  EXPECT_EQ(r.settings, json::object());
  // The brackets are never closed, yet the answer is TooDeep: depth is reported ahead of the
  // missing end.
  EXPECT_EQ(read_settings_text(std::string(100'000, '[')).status, SettingsText::Status::TooDeep);
}

TEST(SettingsReader, AKeptTextIsHeldOnceInRoomOfItsOwnSize) {
  // One byte past 4 MiB, plus an escape that decodes to one more. A buffer grown by doubling would
  // end near 8 MiB and break the 16-byte allowance below.
  const std::string text = R"({"settings":{"pad":")" + std::string((4u << 20) + 1, 'p') + R"(\n"}})";
  const SettingsText r = read_settings_text(text);
  ASSERT_EQ(r.status, SettingsText::Status::Ok);
  const auto& pad = r.settings["pad"].get_ref<const std::string&>();
  EXPECT_EQ(pad.size(), (4u << 20) + 2);
  EXPECT_LE(pad.capacity(), pad.size() + 16);
}

}  // namespace
}  // namespace qb::server
