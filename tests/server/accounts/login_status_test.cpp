/*
 * Checks how the text of a stored cookie turns into the login-status record of NetEase, QQ or
 * Kugou. The first tests feed cookie text to the small readers that pick keys, account numbers,
 * quality levels and display names. The later ones compare whole records, so a member that is
 * missing, extra or changed fails the case. The last test goes through the shared state: a cookie
 * is stored for one service, then the response is built from that store and compared with the
 * record made directly from the same text.
 */
#include "accounts/login_status.hpp"
#include "routes/account_services.hpp"

#include <gtest/gtest.h>

#include "core/cookie_map.hpp"
#include "qq/cookie.hpp"

namespace qb::server {
namespace {

using nlohmann::json;

// Of several names for one value, the first one present decides, even when its value is empty. The
// music key and the playback key accept different names: p_skey gives a music key but no playback
// key, and with both wxskey and psrf_qqaccess_token present each reader picks another one.
TEST(QqCookieKeys, FirstPresentNameWinsAndTheAccountNumberIsCleaned) {
  struct Case {
    const char* cookie;
    const char* music_key;
    const char* playback_key;
    const char* uin;
    const char* normalized;
  };
  // The account number loses its leading "o" and zeros, so o0012345 becomes 12345; the normalized
  // form then keeps digits only, so a12b becomes 12. If cleaning leaves nothing, the digits as
  // stored are expected instead, which is why 0 and 000 survive in the last column. A login_type
  // of exactly "2" prefers wxuin over uin and ignores qqmusic_uin; "02" does not count as 2. Names
  // are case-sensitive, so UIN is not found.
  const Case cases[] = {
      {"", "", "", "", ""},
      {"qm_keyst=; qqmusic_key=abc", "", "", "", ""},  // present but empty still wins
      {"p_skey=ps", "ps", "", "", ""},
      {"wxskey=w; psrf_qqaccess_token=a", "a", "w", "", ""},
      {"music_key=m; wxskey=w", "m", "m", "", ""},
      {"uin=o0012345", "", "", "12345", "12345"},
      {"uin=o00a12b", "", "", "a12b", "12"},
      {"uin=0", "", "", "", "0"},
      {"uin=000", "", "", "", "000"},
      {"uin=oo", "", "", "", ""},
      {"uin=; qqmusic_uin=5", "", "", "", ""},
      {"login_type=2; qqmusic_uin=123", "", "", "", ""},
      {"login_type=1; qqmusic_uin=123", "", "", "123", "123"},
      {"login_type=2; uin=1; wxuin=2", "", "", "2", "2"},
      {"login_type=02; uin=1; wxuin=2", "", "", "1", "1"},
      {"login_type=2; p_uin=o07", "", "", "7", "7"},
      {"UIN=5", "", "", "", ""},
  };
  for (const auto& c : cases) {
    auto map = parse_cookie_map(c.cookie);
    EXPECT_EQ(qq_music_key(map), c.music_key) << c.cookie;
    EXPECT_EQ(qq_playback_key(map), c.playback_key) << c.cookie;
    EXPECT_EQ(qq_uin(map), c.uin) << c.cookie;
    EXPECT_EQ(normalized_qq_uin(map), c.normalized) << c.cookie;
  }
}

// A pair is kept only with both a name and a value: "=x", "foo" and "bar=" all drop out. Blanks
// around a pair go, and only the first "=" separates, so lang=zh=cn stays whole. The name uin must
// match exactly, which leaves uin2 in place.
TEST(QqCookieKeys, PairsWithoutUinAndQualityWords) {
  EXPECT_EQ(cookie_pairs_without_uin("uin=o123; \t lang=zh=cn ;=x;foo;bar=;uin2=9"),
            (std::vector<std::string>{"lang=zh=cn", "uin2=9"}));
  // Unlike a lookup by name, the list keeps duplicates and their order. UIN in capitals is not the
  // account name, and the final semicolon adds no empty entry.
  EXPECT_EQ(cookie_pairs_without_uin("a=1;a=2; UIN=3;"), (std::vector<std::string>{"a=1", "a=2", "UIN=3"}));
  EXPECT_TRUE(cookie_pairs_without_uin("").empty());

  // Matching is exact and case-sensitive: hires gives lossless but HIRES falls back to standard.
  // An unknown word, an empty one and no word at all share that fallback.
  const std::pair<std::optional<std::string_view>, std::string_view> qualities[] = {
      {"hires", "lossless"}, {"dolby", "lossless"}, {"sky", "lossless"},     {"lossless", "lossless"},
      {"jyeffect", "lossless"}, {"320", "exhigh"},  {"exhigh", "exhigh"},    {"jymaster", "standard"},
      {"HIRES", "standard"},  {"flac", "standard"}, {"", "standard"},        {std::nullopt, "standard"},
  };
  for (const auto& [word, level] : qualities) EXPECT_EQ(qq_quality_level(word), level) << word.value_or("(none)");
}

// Decoding comes before trimming, otherwise the encoded blanks in %20%20 would survive. A plus
// sign stays a plus, and a percent sign without two hex digits is kept as text while decoding goes
// on behind it: %zz%41 gives %zzA. Bytes that are not valid UTF-8 become U+FFFD, written here as
// EF BF BD. E9 85 is the start of a valid sequence and yields one replacement; C0 can start none,
// so C0 AF yields two.
TEST(TrimmedString, DecodesPercentLeniently) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"%E9%85%B7", "酷"},
      {"a+b", "a+b"},
      {"%20%20", ""},
      {" %09Bob%e3%80%80 ", "Bob"},  // tab and ideographic space trimmed after decoding
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%FFx", "\xEF\xBF\xBDx"},
      {"\xC3", "\xEF\xBF\xBD"},
      // One replacement per broken sequence, not per byte.
      {"%E9%85", "\xEF\xBF\xBD"},
      {"%E9%85x%E9%85%B7", "\xEF\xBF\xBDx酷"},
      {"%F0%9F%8E", "\xEF\xBF\xBD"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no sequence at all
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trimmed_string(in), out) << in;
}

json status(std::string_view cookie, Provider provider) { return login_status_value_for(cookie, provider); }

// The full record with the defaults of a logged-out service, then the case's own members.
json expect(std::string_view provider, json members) {
  // The playback key counts as ready by default, so a QQ case without a key has to switch it off
  // itself.
  json r = {{"provider", provider}, {"source", provider}, {"loggedIn", false},   {"hasCookie", false},
            {"userId", ""},         {"nickname", ""},     {"avatar", ""},        {"vipType", 0},
            {"vipLevel", "none"},   {"isVip", false},     {"isSvip", false},     {"vipLabel", "无 VIP"},
            {"playbackKeyReady", true}};
  // Overwrites by name, so a case lists only what differs from the logged-out record.
  for (auto& [k, v] : members.items()) r[k] = v;
  return r;
}

TEST(LoginStatusRecord, EachServiceByItsOwnRules) {
  struct Case {
    const char* cookie;
    Provider provider;
    json expected;
  };
  // Any non-empty text counts as a cookie, even three blanks. NetEase is logged in as soon as
  // MUSIC_U is present, even empty, and takes no nickname from the cookie. Kugou needs an account
  // and a token: userid=42 alone fills userId but stays logged out. QQ needs a usable number and a
  // key, so o0 with a key is ready for playback yet not logged in. A blank nickname gives the
  // service's default name instead of trying the next cookie name, and an empty avatar likewise
  // hides pic.
  const Case cases[] = {
      {"", Provider::netease, expect("netease", json::object())},
      {"", Provider::qq, expect("qq", {{"nickname", "QQ 音乐"}, {"playbackKeyReady", false}})},
      {"", Provider::kugou, expect("kugou", {{"nickname", "酷狗音乐用户"}})},
      {"   ", Provider::netease, expect("netease", {{"hasCookie", true}})},
      {"MUSIC_U=", Provider::netease, expect("netease", {{"hasCookie", true}, {"loggedIn", true}})},
      {"nickname=Bob; MUSIC_A=x", Provider::netease, expect("netease", {{"hasCookie", true}})},
      {"userid=42; t=abc", Provider::kugou,
       expect("kugou", {{"hasCookie", true}, {"loggedIn", true}, {"userId", "42"}, {"nickname", "酷狗音乐用户"}})},
      {"userid=42", Provider::kugou, expect("kugou", {{"hasCookie", true}, {"userId", "42"}, {"nickname", "酷狗音乐用户"}})},
      {"KugooID= 0042 ; KuGoo=x", Provider::kugou,  // the account as stored, not cleaned
       expect("kugou", {{"hasCookie", true}, {"loggedIn", true}, {"userId", " 0042"}, {"nickname", "酷狗音乐用户"}})},
      {"nickname=%20%20; nick=Bob", Provider::kugou, expect("kugou", {{"hasCookie", true}, {"nickname", "酷狗音乐用户"}})},
      {"nick=%E9%85%B7+x; avatar=; pic=p.png", Provider::kugou,
       expect("kugou", {{"hasCookie", true}, {"nickname", "酷+x"}, {"avatar", ""}})},
      {"vipType=+3", Provider::kugou,
       expect("kugou", {{"hasCookie", true}, {"nickname", "酷狗音乐用户"}, {"vipType", 3}, {"vipLevel", "vip"},
                        {"isVip", true}, {"vipLabel", "酷狗 VIP"}})},
      {"uin=o0123; qm_keyst=K; nick=%E5%B0%8F%E6%98%8E; headpic=%20http://x/a.png", Provider::qq,
       expect("qq", {{"hasCookie", true}, {"loggedIn", true}, {"userId", "123"}, {"nickname", "小明"},
                     {"avatar", "http://x/a.png"}})},
      {"uin=o0123", Provider::qq, expect("qq", {{"hasCookie", true}, {"userId", "123"}, {"nickname", "QQ 音乐"},
                                        {"playbackKeyReady", false}})},
      {"uin=o0; qm_keyst=K", Provider::qq, expect("qq", {{"hasCookie", true}, {"nickname", "QQ 音乐"}})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(status(c.cookie, c.provider), c.expected) << provider_name(c.provider) << ": " << c.cookie;
}

TEST(LoginStatusRecord, KugouVipTypeIsReadExactlyAsStored) {
  // One leading plus is allowed, but a blank, a minus or trailing text makes the whole value 0.
  // The largest 64-bit number is kept exactly; one more gives 0 instead of wrapping or stopping at
  // the maximum.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"vipType=3", 3},
      {"vipType=+3", 3},
      {"vipType= 3", 0},
      {"vipType=-1", 0},
      {"vipType=3a", 0},
      {"vipType=", 0},
      {"vipType=+", 0},
      {"vipType=18446744073709551615", 18446744073709551615ull},
      {"vipType=18446744073709551616", 0},
      {"vipType=abc; vip_type=5", 0},  // the first name present decides
      {"viptype=6", 6},
  };
  for (const auto& [cookie, expected] : cases) {
    auto r = status(cookie, Provider::kugou);
    EXPECT_EQ(r["vipType"], expected) << cookie;
    // The flag and the label follow from the number alone, so an unreadable type also means no
    // membership.
    EXPECT_EQ(r["isVip"], expected != 0) << cookie;
    EXPECT_EQ(r["vipLabel"], expected != 0 ? "酷狗 VIP" : "无 VIP") << cookie;
    // No type value, not even the largest, makes a Kugou account an SVIP.
    EXPECT_EQ(r["isSvip"], false);
  }
}

TEST(LoginStatusRecord, ResponseReadsTheStoredCookie) {
  auto state = std::make_shared<ApiState>();
  state->cookies.put(Provider::kugou, "userid=7; token=x; nickname=Ann");
  Response r = login_status_response(state, Provider::kugou);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.allow_own_origin);
  // The login state can change between two requests, so no cache may keep a copy of the reply.
  EXPECT_EQ(r.headers.find("Cache-Control"), "no-store, no-cache, must-revalidate");
  json body = json::parse(r.body);
  // Ties the route to the record tested above: the stored cookie must give the same result as the
  // same text passed in directly.
  EXPECT_EQ(body, status("userid=7; token=x; nickname=Ann", Provider::kugou));
  EXPECT_EQ(body["nickname"], "Ann");
  // Members written in key order.
  EXPECT_TRUE(r.body.starts_with(R"({"avatar":"","hasCookie":true,"isSvip":false,)")) << r.body;
  // Only Kugou has a stored cookie here, so QQ must still report its logged-out record.
  EXPECT_EQ(json::parse(login_status_response(state, Provider::qq).body),
            expect("qq", {{"nickname", "QQ 音乐"}, {"playbackKeyReady", false}}));
}

}  // namespace
}  // namespace qb::server
