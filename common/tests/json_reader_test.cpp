/*
 * Holds the project's JSON reader to the behaviour of json::parse, using the library as the
 * reference. A shared helper parses each text both ways and compares acceptance and value;
 * hand-picked cases and randomly edited documents both go through it. Nesting is the one intended
 * difference: past a depth limit the reader refuses and reports that reason apart from malformed
 * text. A last test checks how much memory a long string keeps.
 */
#include "quillbeat/common/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb::json_reader {
namespace {

using json = nlohmann::json;

// Within the depth limit the reader must accept exactly what json::parse accepts and build
// the same value (compared through dump(), so 1 and 1.0 differ).
void expect_same_as_json_parse(std::string_view text) {
  SCOPED_TRACE(testing::PrintToString(std::string(text)));
  // With exceptions turned off, a refused text comes back as a discarded value, which the next
  // assertion turns into a yes or no.
  const json reference = json::parse(text, nullptr, false);
  const auto ours = parse(text);
  ASSERT_EQ(ours.has_value(), !reference.is_discarded());
  if (ours) {
    // The replace handler keeps dump from throwing if a string should hold invalid UTF-8, so a
    // faulty reader shows up as a mismatch.
    EXPECT_EQ(ours->dump(-1, ' ', false, json::error_handler_t::replace),
              reference.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

TEST(JsonReader, AcceptsAndBuildsExactlyWhatJsonParseDoes) {
  // These are C strings and end at their first NUL, so texts that contain one follow separately
  // with explicit lengths.
  const char* cases[] = {
      // values and containers
      "{}", "[]", " [ ] ", "{\"a\":[1,{\"b\":null}],\"c\":true,\"d\":false}", "\"x\"", "0", "-0", "null",
      "{\"k\":1,\"k\":2}", "[[[[[]]]]]", "\xEF\xBB\xBF{\"bom\":1}", "\t\r\n{ \"a\" : 1 }\n",
      // numbers: integer, unsigned, overflow to float, exponents, bad forms
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "1.5", "1e3", "1E+3", "1e-3", "-1.25e-2", "1e400", "01", "1.", ".5", "-", "1e", "+1", "0x10", "1 2",
      // numbers at the edges of double's range: beyond it refused, below it kept as zero or denormal
      "-1e400", "1e-400", "-1e-400", "1.7976931348623157e308", "1.7976931348623159e308", "1.8e308", "-1.8e308",
      "4.9e-324", "2e-324", "0e99999999999", "0.0e-99999", "0.000001e310", "100000e-330", "1e+0308", "1e308",
      "123456789012345678", "-123456789012345678", "1234567890123456789", "-1234567890123456789",
      // strings: escapes, surrogates, control bytes, UTF-8 forms
      R"("\"\\\/\b\f\n\r\t")", R"("\u0000")", R"("\u00e9\u4E2D")", R"("\ud83d\ude00")", R"("\ud83d")",
      R"("\ude00")", R"("\ud83dx")", R"("\ud83d\u0041")", R"("\u12")", R"("\x")", "\"a\x01\"", "\"\x7f\"",
      "\"中文\"", "\"\xC3\xA9\"", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE0\x80\x80\"",
      "\"\xF0\x9F\x98\x80\"", "\"\xFF\"", "\"\xC3\"", "\"abc", "\"abc\\\"", "\"a\\",
      // structure faults
      "", " ", "{", "}", "[1,]", "{,}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{1:2}", "[1 2]", "[1]]", "{}x",
      "tru", "truex", "nul", "[true,false,null]", "\"a\"\"b\"",
  };
  for (const char* text : cases) expect_same_as_json_parse(text);
  // The length counts the NUL in the middle: seven bytes from bracket to bracket. The next four
  // cases place it after a complete value, before trailing junk and inside an array.
  expect_same_as_json_parse(std::string_view("[\"a\0b\"]", 7));
  expect_same_as_json_parse(std::string_view("{}\0", 3));
  expect_same_as_json_parse(std::string_view("{} \0junk", 8));
  expect_same_as_json_parse(std::string_view("[1,\0]", 5));
  expect_same_as_json_parse(std::string_view("1\0", 2));
  expect_same_as_json_parse(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']'));
  // 310 nines are about 1e310, beyond a double, and must be refused. With 308 digits the value is
  // about 1e308 and still fits, while 1e-401 below shrinks to zero and is accepted.
  expect_same_as_json_parse(std::string(310, '9'));
  expect_same_as_json_parse("-" + std::string(308, '9'));
  expect_same_as_json_parse("0." + std::string(400, '0') + "1");
}

TEST(JsonReader, NestingPastTheLimitIsRefusedAsTooDeep) {
  struct Case {
    std::string text;
    bool too_deep;
  };
  // Puts nothing between the innermost pair, so brackets give valid JSON but an object opener such
  // as {"k": lacks its value and is malformed.
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open;
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  const std::vector<Case> cases = {
      {nested(kMaxDepth + 1, "[", "]"), true},
      {nested(100'000, "[", "]"), true},
      {nested(100'000, "{\"a\":", "}").substr(0, 700'000), true},  // cut off, but too deep first
      {std::string(100'000, '['), true},
      {nested(kMaxDepth, "{\"k\":", "}"), false},
      {"[" + nested(kMaxDepth, "[", "]") + "]", true},
      {nested(kMaxDepth - 1, "[", "]") + "x", false},  // not JSON, and not too deep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const Result r = read(c.text);
    if (c.too_deep) {
      EXPECT_FALSE(r.value);
      // The depth reason must win even when the text is also unfinished, as with 100,000 opening
      // brackets and no closing one.
      EXPECT_EQ(r.failure, Failure::TooDeep);
    } else if (!r.value) {
      EXPECT_EQ(r.failure, Failure::NotJson);
    }
  }
  // Each opener {"k": is five bytes, so offset kMaxDepth * 5 is just after the last one. Inserting
  // null there completes the document at exactly the permitted depth.
  EXPECT_TRUE(read(nested(kMaxDepth, "{\"k\":", "}").replace(kMaxDepth * 5, 0, "null")).value);
  // The limit can be passed per call and is inclusive: three levels pass under a limit of 3 and
  // four do not.
  EXPECT_TRUE(read(nested(3, "[", "]"), 3).value);
  EXPECT_FALSE(read(nested(4, "[", "]"), 3).value);
}

TEST(JsonReader, MutatedDocumentsAgreeWithJsonParse) {
  const std::string seeds[] = {
      R"({"settings":{"theme":"dark","vol":"0.8","name":"\u4e2d\ud83d\ude00"},"n":[1,-2.5e3,true,null]})",
      "{\"a\":\"\xE4\xB8\xAD\\n\",\"b\":[{},[],\"\"],\"c\":12345678901234567890}",
  };
  const char alphabet[] = "{}[]\":,\\u0123456789abcdefABCDEF-+.eEtrufalsn \t\n\x01\x7f\xc3\xa9\xed\xa0\xf4\x90\xff";
  std::uint32_t rng = 12345;
  // Unsigned arithmetic wraps at 32 bits, and the fixed start value makes each run produce the
  // same edits, so a failure can be repeated.
  const auto next = [&] { return rng = rng * 1664525u + 1013904223u; };
  for (const auto& seed : seeds) {
    for (int round = 0; round < 4000; ++round) {
      std::string text = seed;
      for (int edits = 1 + next() % 3; edits > 0; --edits) {
        // The position may equal the size, which is valid for an insertion at the end only;
        // replacing and erasing test for it and then do nothing.
        const std::size_t at = next() % (text.size() + 1);
        // Subtracting one leaves out the literal's terminating NUL.
        const char c = alphabet[next() % (sizeof alphabet - 1)];
        switch (next() % 3) {
          case 0: if (at < text.size()) text[at] = c; break;
          case 1: text.insert(at, 1, c); break;
          default: if (at < text.size()) text.erase(at, 1); break;
        }
      }
      expect_same_as_json_parse(text);
      // A failed assertion in the helper leaves only the helper, so the loop must stop itself, or
      // one fault could repeat over the 8000 texts.
      if (HasFailure()) return;
    }
  }
}

TEST(JsonReader, ALongTextIsHeldOnce) {
  // The decoded member is written into room of its own size, not grown by doubling.
  const std::string text = "{\"pad\":\"" + std::string((8u << 20) + 3, 'p') + "\\n\"}";
  const auto value = parse(text);
  ASSERT_TRUE(value);
  // Taken by reference, because a copy would have a capacity of its own and hide what the reader
  // allocated.
  const auto& pad = (*value)["pad"].get_ref<const std::string&>();
  // The two source bytes of the escape decode to one newline: 8388608 + 3 + 1 = 8388612.
  EXPECT_EQ(pad.size(), (8u << 20) + 4);
  EXPECT_LE(pad.capacity(), pad.size() + 16);
}

}  // namespace
}  // namespace qb::json_reader
