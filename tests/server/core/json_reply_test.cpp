#include "core/json_reply.hpp"

#include <gtest/gtest.h>

namespace qb::server {
namespace {

TEST(JsonResponse, SortedCompactBodyWithTheSuccessHeaders) {
  Response r = json_response(json{{"b", 1}, {"a", "中"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"a":"中","b":1})");
  EXPECT_EQ(r.headers.find("content-type"), "application/json");
  EXPECT_EQ(r.headers.find("cache-control"), "no-store, no-cache, must-revalidate");
  EXPECT_TRUE(r.allow_own_origin);
  EXPECT_EQ(json_response(json("x")).body, "\"x\"");
}

TEST(JsonResponse, FailuresCarryNeitherSuccessHeader) {
  Response r = error_response(401, "LOGIN_REQUIRED");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"error":"LOGIN_REQUIRED"})");
  EXPECT_FALSE(r.headers.find("cache-control"));
  EXPECT_FALSE(r.allow_own_origin);
}

TEST(JsonResponse, InvalidUtf8FromOutsideIsReplacedNotThrown) {
  EXPECT_NO_THROW(json_response(json{{"name", std::string("a\xff")}}));
}

TEST(ReadJsonBody, LimitEmptyInvalidAndOtherKinds) {
  auto body = [](std::string text, bool too_large = false) {
    Request r;
    r.body = std::move(text);
    r.body_too_large = too_large;
    return read_json_body(r);
  };
  const std::string padded_at_limit = "{\"a\":1}" + std::string(kJsonBodyLimit - 7, ' ');
  ASSERT_EQ(padded_at_limit.size(), 2'097'152u);
  EXPECT_EQ(body(padded_at_limit), json({{"a", 1}}));
  EXPECT_EQ(body(padded_at_limit + " "), json::object());
  EXPECT_EQ(body("", true), json::object());
  EXPECT_EQ(body(""), json::object());
  EXPECT_EQ(body("{"), json::object());
  EXPECT_EQ(body("[1,2]"), json::array({1, 2}));
  EXPECT_EQ(body("null"), json(nullptr));
}

// parse_json_text must accept exactly what json::parse accepts and build the same value
// (compared through dump(), so 1 and 1.0 differ).
void expect_same_as_json_parse(std::string_view text) {
  SCOPED_TRACE(testing::PrintToString(std::string(text)));
  const json reference = json::parse(text, nullptr, false);
  const auto ours = parse_json_text(text);
  ASSERT_EQ(ours.has_value(), !reference.is_discarded());
  if (ours) {
    EXPECT_EQ(ours->dump(-1, ' ', false, json::error_handler_t::replace),
              reference.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

TEST(ParseJsonText, AcceptsAndBuildsExactlyWhatJsonParseDoes) {
  const char* cases[] = {
      // values and containers
      "{}", "[]", " [ ] ", "{\"a\":[1,{\"b\":null}],\"c\":true,\"d\":false}", "\"x\"", "0", "-0", "null",
      "{\"k\":1,\"k\":2}", "[[[[[]]]]]", "\xEF\xBB\xBF{\"bom\":1}", "\t\r\n{ \"a\" : 1 }\n",
      // numbers: integer, unsigned, overflow to float, exponents, bad forms
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "1.5", "1e3", "1E+3", "1e-3", "-1.25e-2", "1e400", "01", "1.", ".5", "-", "1e", "+1", "0x10", "1 2",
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
  expect_same_as_json_parse(std::string_view("[\"a\0b\"]", 7));
  expect_same_as_json_parse(std::string_view("{}\0", 3));
  expect_same_as_json_parse(std::string_view("{} \0junk", 8));
  expect_same_as_json_parse(std::string_view("[1,\0]", 5));
  expect_same_as_json_parse(std::string_view("1\0", 2));
  expect_same_as_json_parse(std::string(5'000, '[') + std::string(5'000, ']'));
}

TEST(ParseJsonText, MutatedDocumentsAgreeWithJsonParse) {
  const std::string seeds[] = {
      R"({"settings":{"theme":"dark","vol":"0.8","name":"\u4e2d\ud83d\ude00"},"n":[1,-2.5e3,true,null]})",
      "{\"a\":\"\xE4\xB8\xAD\\n\",\"b\":[{},[],\"\"],\"c\":12345678901234567890}",
  };
  const char alphabet[] = "{}[]\":,\\u0123456789abcdefABCDEF-+.eEtrufalsn \t\n\x01\x7f\xc3\xa9\xed\xa0\xf4\x90\xff";
  std::uint32_t rng = 12345;
  const auto next = [&] { return rng = rng * 1664525u + 1013904223u; };
  for (const auto& seed : seeds) {
    for (int round = 0; round < 4000; ++round) {
      std::string text = seed;
      for (int edits = 1 + next() % 3; edits > 0; --edits) {
        const std::size_t at = next() % (text.size() + 1);
        const char c = alphabet[next() % (sizeof alphabet - 1)];
        switch (next() % 3) {
          case 0: if (at < text.size()) text[at] = c; break;
          case 1: text.insert(at, 1, c); break;
          default: if (at < text.size()) text.erase(at, 1); break;
        }
      }
      expect_same_as_json_parse(text);
      if (HasFailure()) return;
    }
  }
}

TEST(ParseJsonText, ALongTextIsHeldOnce) {
  // The decoded member is written into room of its own size, not grown by doubling.
  const std::string text = "{\"pad\":\"" + std::string((8u << 20) + 3, 'p') + "\\n\"}";
  const auto value = parse_json_text(text);
  ASSERT_TRUE(value);
  const auto& pad = (*value)["pad"].get_ref<const std::string&>();
  EXPECT_EQ(pad.size(), (8u << 20) + 4);
  EXPECT_LE(pad.capacity(), pad.size() + 16);
}

TEST(FindArray, KeysFirstThenDepthFirstInKeyOrder) {
  struct Case {
    const char* value;
    std::vector<std::string> keys;
    const char* expected;
  } cases[] = {
      {R"({"list": {}, "data": {"info": [1]}})", {"info"}, "[1]"},
      {R"({"list": {}, "data": {"info": [1]}})", {"list", "info"}, "[1]"},
      {R"({"info": [], "data": {"info": [2]}})", {"info"}, "[]"},
      {R"({"a": [5], "data": {"info": [2]}})", {"info"}, "[5]"},
      {R"([1, 2])", {"x"}, "[1,2]"},
      {R"("text")", {"x"}, "[]"},
      {R"({"a": {"b": {}}})", {"x"}, "[]"},
  };
  for (const auto& c : cases) {
    auto found = find_array(json::parse(c.value), c.keys);
    EXPECT_EQ(json(found).dump(), c.expected) << c.value;
  }
}

TEST(MergeJson, ObjectsMergeOtherwiseBaseWins) {
  EXPECT_EQ(merge_json(json::parse(R"({"a":1,"b":2})"), json::parse(R"({"b":3,"c":4})")),
            json::parse(R"({"a":1,"b":3,"c":4})"));
  EXPECT_EQ(merge_json(json{{"a", 1}}, json::array({1})), json({{"a", 1}}));
  EXPECT_EQ(merge_json(json::array({1}), json{{"a", 1}}), json::array({1}));
}

TEST(FirstKugouString, TrimsStringsPrintsNumbersSkipsTheRest) {
  const std::vector<std::string> keys{"songname", "filename"};
  EXPECT_EQ(first_kugou_string(json::parse(R"({"songname": "   ", "filename": " x "})"), keys), "x");
  EXPECT_EQ(first_kugou_string(json::parse(R"({"songname": 12})"), keys), "12");
  EXPECT_EQ(first_kugou_string(json::parse(R"({"songname": -3})"), keys), "-3");
  EXPECT_EQ(first_kugou_string(json::parse(R"({"songname": 1.5})"), keys), "1.5");
  EXPECT_EQ(first_kugou_string(json::parse(R"({"songname": true, "filename": null})"), keys), "");
  EXPECT_EQ(first_kugou_string(json::parse(R"({"songname": "\u3000a\u00a0"})"), keys), "a");
  EXPECT_EQ(first_kugou_string(json::array(), keys), "");
}

}  // namespace
}  // namespace qb::server
