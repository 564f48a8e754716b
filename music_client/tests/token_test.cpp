// Login tokens: reading the NetEase cookies from a reply, the QQ Music login reply, and both
// cookie texts.

#include <gtest/gtest.h>

#include "decode/strict_json.hpp"
#include "music_client/token.hpp"
#include "platform/tencent/records.hpp"

namespace qb::music {
namespace {

constexpr std::int64_t kNow = 1700000000;

std::optional<NeteaseLoginToken> parse(std::vector<std::string> set_cookies) {
  http::Headers h;
  h.add("Content-Type", "application/json");
  for (auto& v : set_cookies) h.add("Set-Cookie", std::move(v));
  return parse_login_token(h, kNow);
}

TEST(NeteaseToken, ReadsTheThreeCookiesAndTheCsrfExpiry) {
  auto t = parse({"MUSIC_U=u1; Max-Age=100; Path=/", "MUSIC_R_U=r1; HttpOnly",
                  "__csrf=c1; Max-Age=600; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Path=/"});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->music_u, "u1");
  EXPECT_EQ(t->music_r_u, "r1");
  EXPECT_EQ(t->csrf, "c1");
  EXPECT_EQ(t->expires_at, kNow + 600);  // Max-Age wins over Expires
  EXPECT_EQ(t->to_refresh_cookie(), "MUSIC_U=u1; MUSIC_R_U=r1; __csrf=c1");
}

TEST(NeteaseToken, CookieCases) {
  struct Case {
    const char* what;
    std::vector<std::string> cookies;
    std::optional<std::string> music_u;  // nothing: no token
    std::string music_r_u;
    std::optional<std::int64_t> expires;
  };
  const std::vector<Case> cases = {
      {"no MUSIC_R_U copies MUSIC_U", {"MUSIC_U=u", "__csrf=c"}, "u", "u", std::nullopt},
      {"no __csrf", {"MUSIC_U=u", "MUSIC_R_U=r"}, std::nullopt, "", std::nullopt},
      {"no MUSIC_U", {"__csrf=c", "MUSIC_R_U=r"}, std::nullopt, "", std::nullopt},
      {"later MUSIC_U wins", {"MUSIC_U=a", "MUSIC_U=b", "__csrf=c"}, "b", "b", std::nullopt},
      {"second __csrf without expiry clears it", {"MUSIC_U=u", "__csrf=c; Max-Age=5", "__csrf=d"}, "u", "u", std::nullopt},
      {"Expires date only", {"MUSIC_U=u", "__csrf=c; Expires=Sun, 06 Nov 1994 08:49:37 GMT"}, "u", "u", 784111777},
      {"RFC 850 date", {"MUSIC_U=u", "__csrf=c; expires=Sunday, 06-Nov-94 08:49:37 GMT"}, "u", "u", 784111777},
      {"asctime date", {"MUSIC_U=u", "__csrf=c; Expires=Sun Nov  6 08:49:37 1994"}, "u", "u", 784111777},
      {"unreadable Expires ignored", {"MUSIC_U=u", "__csrf=c; Expires=soon"}, "u", "u", std::nullopt},
      {"negative Max-Age expires now", {"MUSIC_U=u", "__csrf=c; Max-Age=-5"}, "u", "u", kNow},
      {"Max-Age beyond the date range", {"MUSIC_U=u", "__csrf=c; Max-Age=99999999999999999999"}, "u", "u", std::nullopt},
      {"byte above 0x7E ignores the whole cookie", {"MUSIC_U=\xe4\xb8\xad", "MUSIC_U=ok", "__csrf=c"}, "ok", "ok", std::nullopt},
      {"non-ASCII MUSIC_U only", {"MUSIC_U=a\xff", "__csrf=c"}, std::nullopt, "", std::nullopt},
      {"other case of the name", {"music_u=u", "__csrf=c"}, std::nullopt, "", std::nullopt},
      {"empty values count", {"MUSIC_U=", "__csrf="}, "", "", std::nullopt},
      {"no pair is rejected", {"MUSIC_U", "MUSIC_U=v", "__csrf=c"}, "v", "v", std::nullopt},
      {"empty name is rejected", {"=x", "MUSIC_U=v", "__csrf=c"}, "v", "v", std::nullopt},
      {"percent signs kept", {"MUSIC_U=a%20b", "__csrf=c"}, "a%20b", "a%20b", std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = parse(c.cookies);
    if (!c.music_u) {
      EXPECT_FALSE(t) << c.what;
      continue;
    }
    ASSERT_TRUE(t) << c.what;
    EXPECT_EQ(t->music_u, *c.music_u) << c.what;
    EXPECT_EQ(t->music_r_u, c.music_r_u) << c.what;
    EXPECT_EQ(t->expires_at, c.expires) << c.what;
  }
}

TEST(TencentToken, CookieText) {
  TencentLoginToken t;
  t.musicid = 7;
  t.musickey = " K ";
  t.login_type = 0;
  EXPECT_EQ(t.to_cookie(), "uin=7; qqmusic_key= K ; qm_keyst= K ; tmeLoginType=0");
  EXPECT_EQ(token_platform(LoginToken(t)), Platform::Tencent);
  EXPECT_EQ(token_platform(LoginToken(NeteaseLoginToken{})), Platform::Netease);
}

std::string login_reply(const std::string& musicid, const std::string& musickey, int expired_at, int create_time,
                        int expires_in) {
  return R"({"code":0,"result":{"code":0,"data":{"musicid":)" + musicid + R"(,"musickey":)" + musickey +
         R"(,"refresh_token":"rt","refresh_key":"rk","expired_at":)" + std::to_string(expired_at) +
         R"(,"musickeyCreateTime":)" + std::to_string(create_time) + R"(,"keyExpiresIn":)" + std::to_string(expires_in) +
         R"(,"loginType":2,"extra":null}}})";
}

std::expected<TencentLoginToken, MusicClientError> into(const std::string& body) {
  auto reply = decode::decode_body<tencent::TLoginInfoResponse>(body);
  EXPECT_TRUE(reply) << reply.error().message;
  return tencent::into_token(std::move(*reply), kNow);
}

TEST(TencentToken, FromTheLoginReply) {
  auto t = into(login_reply("12345", R"(" Q_H_L ")", 0, 0, 0));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->musicid, 12345u);
  EXPECT_EQ(t->musickey, " Q_H_L ");
  EXPECT_EQ(t->refresh_token, "rt");
  EXPECT_EQ(t->refresh_key, "rk");
  EXPECT_EQ(t->login_type, 2u);
  EXPECT_FALSE(t->expires_at);
  EXPECT_EQ(t->to_cookie(), "uin=12345; qqmusic_key= Q_H_L ; qm_keyst= Q_H_L ; tmeLoginType=2");

  struct Expiry {
    int expired_at, create_time, expires_in;
    std::optional<std::int64_t> expected;
  };
  for (const auto& e : std::vector<Expiry>{{5000, 1000, 500, 5000},
                                           {0, 1000, 500, 1500},
                                           {-5, 0, 60, kNow + 60},
                                           {0, 1000, 0, std::nullopt},
                                           {0, 0, -1, std::nullopt}}) {
    auto tok = into(login_reply("1", R"("k")", e.expired_at, e.create_time, e.expires_in));
    ASSERT_TRUE(tok);
    EXPECT_EQ(tok->expires_at, e.expected) << e.expired_at << " " << e.create_time << " " << e.expires_in;
  }
}

TEST(TencentToken, BadFieldsAreNamed) {
  auto a = into(login_reply("0", R"("  ")", 0, 0, 0));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "invalid tencent login token response field: `musicid`");
  auto b = into(login_reply("9", "\"\\t \"", 0, 0, 0));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "invalid tencent login token response field: `musickey`");
}

TEST(TencentToken, ReplyMustCarryEveryMember) {
  EXPECT_FALSE(decode::decode_body<tencent::TLoginInfoResponse>(
      R"({"result":{"data":{"musicid":1,"musickey":"k","refresh_token":"","expired_at":0,"musickeyCreateTime":0,"keyExpiresIn":0,"loginType":0}}})"));
  EXPECT_FALSE(decode::decode_body<tencent::TLoginInfoResponse>(login_reply("1", "null", 0, 0, 0)));
  EXPECT_FALSE(decode::decode_body<tencent::TLoginInfoResponse>(login_reply("1.5", R"("k")", 0, 0, 0)));
  EXPECT_TRUE(decode::decode_body<tencent::TLoginInfoResponse>(login_reply("1", R"("k")", -7, 0, 0)));
}

}  // namespace
}  // namespace qb::music
