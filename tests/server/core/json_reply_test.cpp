/*
 * Builds JSON replies, reads JSON request bodies and picks values out of loosely shaped JSON, all
 * by direct calls without a server. The body reader has three outcomes that callers must tell
 * apart: a parsed value, an empty object in place of unusable text, and a ready error reply. The
 * lookup and merge helpers answer missing or unfitting input with an empty or unchanged value.
 */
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

// The byte 0xff never occurs in UTF-8, and the library's dump() throws on such text by default.
// The reply has to be written with a more lenient setting.
TEST(JsonResponse, InvalidUtf8FromOutsideIsReplacedNotThrown) {
  EXPECT_NO_THROW(json_response(json{{"name", std::string("a\xff")}}));
}

TEST(ReadJsonBody, LimitEmptyInvalidAndOtherKinds) {
  auto body = [](std::string text, bool too_large = false) {
    Request r;
    r.body = std::move(text);
    r.body_too_large = too_large;
    // Turns an error into a plain value, so a refusal can be compared in the same way as a parsed
    // body.
    return read_json_body(r).value_or(json("refused"));
  };
  // {"a":1} takes 7 characters and spaces fill the rest up to 2 MiB. Trailing blanks are valid
  // JSON, so one more space changes nothing but the size, and the result turns from the parsed
  // object into an empty one.
  const std::string padded_at_limit = "{\"a\":1}" + std::string(kJsonBodyLimit - 7, ' ');
  ASSERT_EQ(padded_at_limit.size(), 2'097'152u);
  EXPECT_EQ(body(padded_at_limit), json({{"a", 1}}));
  EXPECT_EQ(body(padded_at_limit + " "), json::object());
  EXPECT_EQ(body("", true), json::object());
  EXPECT_EQ(body(""), json::object());
  EXPECT_EQ(body("{"), json::object());
  EXPECT_EQ(body("[1,2]"), json::array({1, 2}));
  // Valid JSON that is no object comes back as it is, so a caller cannot count on an object.
  EXPECT_EQ(body("null"), json(nullptr));
  // Nested past the reader's limit: no value (so no walk or copy of it can run out of stack),
  // and no empty body either: refused.
  EXPECT_EQ(body(std::string(100'000, '[') + std::string(100'000, ']')), json("refused"));
  EXPECT_EQ(body("{\"map\":" + std::string(200, '[') + std::string(200, ']') + "}"), json("refused"));
  Request deep;
  // 129 levels are already too many, and the closing brackets make the text valid JSON, so depth
  // alone is the reason.
  deep.body = std::string(129, '[') + std::string(129, ']');
  const auto refused = read_json_body(deep);
  // The error may only be read when there is no value, hence the ASSERT.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_EQ(refused.error().body, R"({"error":"JSON_TOO_DEEP"})");
}

// The keys are tried in the order given, and a value that is no array is passed over: "list" holds
// {} in the second row, so the search goes on. An empty array under a key still counts as found.
// After the keys the members are searched in turn, and any array met there will do, which is why
// [5] under "a" wins over "info" inside "data".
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

// On a shared key the second object wins, so b becomes 3. Unless both sides are objects, the first
// comes back unchanged.
TEST(MergeJson, ObjectsMergeOtherwiseBaseWins) {
  EXPECT_EQ(merge_json(json::parse(R"({"a":1,"b":2})"), json::parse(R"({"b":3,"c":4})")),
            json::parse(R"({"a":1,"b":3,"c":4})"));
  EXPECT_EQ(merge_json(json{{"a", 1}}, json::array({1})), json({{"a", 1}}));
  EXPECT_EQ(merge_json(json::array({1}), json{{"a", 1}}), json::array({1}));
}

// A string that is blank after trimming counts as missing, so the next key gets its turn. Booleans
// and null are skipped as well, and when no key is left the result is empty.
TEST(FirstKugouString, TrimsStringsPrintsNumbersSkipsTheRest) {
  const std::vector<std::string> keys{"songname", "filename"};
  EXPECT_EQ(first_kugou_string(json::parse(R"({"songname": "   ", "filename": " x "})"), keys), "x");
  EXPECT_EQ(first_kugou_string(json::parse(R"({"songname": 12})"), keys), "12");
  EXPECT_EQ(first_kugou_string(json::parse(R"({"songname": -3})"), keys), "-3");
  EXPECT_EQ(first_kugou_string(json::parse(R"({"songname": 1.5})"), keys), "1.5");
  EXPECT_EQ(first_kugou_string(json::parse(R"({"songname": true, "filename": null})"), keys), "");
  // The JSON parser decodes these escapes, as the raw literal leaves them alone. Trimming thus
  // covers the ideographic and the no-break space, not just ASCII blanks.
  EXPECT_EQ(first_kugou_string(json::parse(R"({"songname": "\u3000a\u00a0"})"), keys), "a");
  EXPECT_EQ(first_kugou_string(json::array(), keys), "");
}

}  // namespace
}  // namespace qb::server
