/*
 * Checks how one Set-Cookie header becomes a name, a value and optional attributes. Without a
 * usable name=value pair at the front there is no cookie at all, but a bad attribute is merely
 * dropped or reset.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "quillbeat/common/set_cookie.hpp"

namespace qb::http {
namespace {

// An oversized Max-Age is held at this value instead of overflowing.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

TEST(SetCookie, PairAndAttributes) {
  auto c = parse_set_cookie(" MUSIC_U = a=b ; Max-Age=60; EXPIRES=Thu, 01 Jan 1970 00:00:10 GMT; "
                            "Domain=.Music.Example; Path=/api; Secure; HttpOnly; Unknown=1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "MUSIC_U");
  EXPECT_EQ(c->value, "a=b");  // split at the first "=", kept as sent
  EXPECT_EQ(c->max_age, 60);
  EXPECT_EQ(c->expires, 10);
  EXPECT_EQ(c->domain, "music.example");
  EXPECT_EQ(c->path, "/api");
  EXPECT_TRUE(c->secure);
  EXPECT_TRUE(c->http_only);

  auto bare = parse_set_cookie("k=");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->value, "");
  EXPECT_FALSE(bare->max_age || bare->expires || bare->domain || bare->path || bare->secure || bare->http_only);

  // In order: no text, no "=", a name that is empty once trimmed, and an empty first part, which
  // is not made good by a later pair.
  for (const char* refused : {"", "novalue", " =v", "; k=v"}) EXPECT_FALSE(parse_set_cookie(refused)) << refused;
}

TEST(SetCookie, MaxAgeDomainAndPathRules) {
  const std::pair<const char*, std::optional<std::int64_t>> max_ages[] = {
      {"k=v; Max-Age=0", 0},
      {"k=v; Max-Age=-5", 0},
      {"k=v; Max-Age=-99999999999999999999", 0},
      {"k=v; Max-Age=99999999999999999999", kMax},
      {"k=v; Max-Age=+5", std::nullopt},
      {"k=v; Max-Age=5s", std::nullopt},
      {"k=v; Max-Age=-", std::nullopt},
      {"k=v; Max-Age=", std::nullopt},
      {"k=v; Max-Age=7; Max-Age=x", 7},  // an unreadable repeat leaves the last readable one
      {"k=v; Max-Age=7; Max-Age=8", 8},
  };
  // Each header starts with a good k=v pair, so the result can be dereferenced unchecked.
  for (const auto& [header, expected] : max_ages) EXPECT_EQ(parse_set_cookie(header)->max_age, expected) << header;

  EXPECT_FALSE(parse_set_cookie("k=v; Expires=not a date")->expires);
  EXPECT_FALSE(parse_set_cookie("k=v; Domain=")->domain);
  // An empty Domain is ignored and the earlier one stands; an empty Path, below, overrides the
  // earlier path.
  EXPECT_EQ(parse_set_cookie("k=v; Domain=a.example; Domain=")->domain, "a.example");
  // A lone dot loses its leading dot and leaves a present but empty domain, distinct from no
  // domain.
  EXPECT_EQ(parse_set_cookie("k=v; Domain=.")->domain, "");
  EXPECT_EQ(parse_set_cookie("k=v; Path=relative")->path, "");  // the default path applies
  EXPECT_EQ(parse_set_cookie("k=v; Path=/a; Path=")->path, "");
}

}  // namespace
}  // namespace qb::http
