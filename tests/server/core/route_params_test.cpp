/*
 * Reads route parameters from a request's query, and from its JSON body where a route accepts
 * both. Text that is not a plain unsigned number counts as no number, and then a default or an
 * empty optional takes its place. Where two sources or two names are possible, the tests fix which
 * one wins.
 */
#include "core/route_params.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qb::server {
namespace {

using nlohmann::json;

// Fills the query map directly, so the values stand for text that is already decoded.
Request with_query(QueryMap query) {
  Request r;
  r.query = std::move(query);
  return r;
}

TEST(RouteParams, NumbersAndCounts) {
  // A leading plus and leading zeros are accepted, blanks and other notations are not. One past
  // the largest 64-bit value gives no number instead of wrapping to 0.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},   {"+20", 20}, {"007", 7}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"1e3", std::nullopt}, {"0x10", std::nullopt}, {"１", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(parse_number(text), value) << text;
    const auto request = with_query({{"n", text}});
    EXPECT_EQ(query_number(request, "n", 30), value.value_or(30)) << text;
    // The default goes in first and the range is applied after it: "0" becomes 1, the largest
    // value becomes 100 and "1e3" becomes 30. query_number above has no range.
    EXPECT_EQ(query_count(request, "n", 30, 1, 100), std::clamp<std::uint64_t>(value.value_or(30), 1, 100)) << text;
  }
  EXPECT_EQ(query_count(with_query({}), "n", 30, 1, 100), 30u);
}

// Presence decides, not content: an empty "mid" still hides "id". Only query_param can tell an
// empty value from an absent one, by its null pointer.
TEST(RouteParams, TheSecondNameOnlyWhenTheFirstIsAbsent) {
  EXPECT_EQ(query_text(with_query({{"mid", ""}, {"id", "x"}}), "mid", "id"), "");
  EXPECT_NE(query_param(with_query({{"mid", ""}, {"id", "x"}}), "mid", "id"), nullptr);
  EXPECT_EQ(query_text(with_query({{"id", "x"}}), "mid", "id"), "x");
  EXPECT_EQ(query_param(with_query({{"other", "x"}}), "mid", "id"), nullptr);
  EXPECT_EQ(query_param(with_query({{"id", "x"}}), "mid"), nullptr);
}

TEST(RouteParams, BodyBeforeQueryOnlyWithTheExpectedType) {
  const auto request = with_query({{"name", "q"}, {"id", "+5"}});
  EXPECT_EQ(body_or_query_text(json{{"name", "b"}}, request, "name"), "b");
  EXPECT_EQ(body_or_query_text(json{{"name", 5}}, request, "name"), "q");
  EXPECT_EQ(body_or_query_text(json{{"name", nullptr}}, request, "name"), "q");
  EXPECT_EQ(body_or_query_text(json::array(), request, "name"), "q");
  EXPECT_EQ(body_or_query_text(json::object(), with_query({}), "name"), std::nullopt);

  EXPECT_EQ(body_or_query_number(json{{"id", 9}}, request, "id"), 9u);
  // Nothing is converted: "9" as a string, a negative or a fraction in the body all give way to
  // the query, where "+5" reads as 5.
  EXPECT_EQ(body_or_query_number(json{{"id", "9"}}, request, "id"), 5u);
  EXPECT_EQ(body_or_query_number(json{{"id", -1}}, request, "id"), 5u);
  EXPECT_EQ(body_or_query_number(json{{"id", 1.5}}, request, "id"), 5u);
  EXPECT_EQ(body_or_query_number(json::object(), with_query({{"id", "x"}}), "id"), std::nullopt);
}

}  // namespace
}  // namespace qb::server
