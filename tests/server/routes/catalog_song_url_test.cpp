// The song-URL routes of both services through the real server, against the fakes.

#include "catalog_server.hpp"
#include "quillbeat/test/music_fixtures.hpp"

namespace qb::server {
namespace {

using nlohmann::json;
using test::CatalogTest;
using test::dropped;

using namespace test::fixtures;

// Each test scripts an upstream reply in a fake, calls a song-URL route, then compares the JSON
// that came back with what the fake recorded. A script stays in force until the same endpoint is
// scripted again, while the records pile up for the whole test, so the tables with one upstream
// call per case read record i for case i. The NetEase half covers ids, quality words, the reason
// given for a missing or trial address, and the visitor's device id. The QQ half covers file
// prefixes and the token built from the stored cookie.
constexpr const char* kNeteaseUrl = "/api/song/enhance/player/url/v1";
constexpr const char* kNeteaseAccount = "/weapi/w/nuser/account/get";
constexpr const char* kNeteaseVip = "/weapi/music-vip-membership/client/vip/info";
constexpr const char* kVkeyModule = "music.vkey.GetVkey";
constexpr const char* kVkeyMethod = "UrlGetVkey";

// The route picks one of these by address, login and membership. Without an address a visitor gets
// kLoginFirst and a logged-in user kPaid. With a trial clip a visitor gets kTrialLoggedOut, a user
// without membership kTrialNoVip and a member kTrialVip.
constexpr const char* kLoginFirst = "请先登录网易云后再尝试播放";
constexpr const char* kTrialLoggedOut = "登录网易云后可尝试播放完整歌曲";
constexpr const char* kTrialNoVip = "此歌曲需要网易云会员权限，当前仅能试听";
constexpr const char* kTrialVip = "网易云仅返回试听片段，歌曲可能需要单曲、专辑购买或更高会员权限";
constexpr const char* kPaid = "网易云没有返回当前账号可播放的地址，歌曲可能需要购买或存在版权限制";

// The value of a cookie in a Cookie header, if the header names it.
std::optional<std::string> cookie_in(const test::FakeRequest& request, std::string_view name) {
  auto header = request.headers.find("cookie");
  if (!header) return std::nullopt;
  // Copied into a string because the search and the cuts below need std::string operations on the
  // header value.
  const std::string text(*header);
  const std::string key = std::string(name) + "=";
  // A hit in the middle of a longer name is skipped, and the search resumes behind it. For "os" in
  // "pos=1; os=pc" the hit at 1 follows a 'p' and is passed over; the one at 7 follows a space and
  // yields "pc".
  for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += key.size()) {
    if (at != 0 && text[at - 1] != ' ' && text[at - 1] != ';') continue;
    auto end = text.find(';', at);
    // The value runs to the next semicolon or to the end of the header. In "MUSIC_U=mu; __csrf=c"
    // the key takes 8 characters and the semicolon is at 10, which leaves 2 characters, "mu".
    return text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
  }
  // No value is different from an empty one: a cookie sent as "name=" gives an empty string, so
  // tests can tell absent from blank.
  return std::nullopt;
}

class NeteaseSongUrl : public CatalogTest {
 protected:
  // Scripts both endpoints behind the login status for user 42. The membership endpoint answers
  // with empty data, so the vipType passed here is what makes the difference between two calls.
  void account(json profile_vip_type) {
    netease.reply(kNeteaseAccount,
                  json{{"code", 200},
                       {"account", {{"id", 42}}},
                       {"profile", {{"userId", 42}, {"nickname", "Nick"}, {"vipType", profile_vip_type}}}});
    netease.reply(kNeteaseVip, json{{"code", 200}, {"data", json::object()}});
  }
};

TEST_F(NeteaseSongUrl, QualityAndIdRules) {
  // The reply grants "lossless" whatever is asked, which keeps the requested and the granted level
  // apart in the checks below.
  netease.reply(kNeteaseUrl, netease_url_reply({netease_url_entry(7, "https://m.invalid/7.flac", "lossless")}));
  struct Case {
    const char* query;
    const char* ids;
    const char* level;
  };
  // Quality words are case-sensitive and an unknown one falls back to hires, as LOSSLESS and flac
  // show. The id is read as a number and written out again: "%2B9" arrives as +9 and goes out as
  // 9, 0012 as 12. The largest accepted id is 2^64 - 1. mid counts only when id is absent.
  const Case cases[] = {
      {"id=7", "[7]", "hires"},
      {"id=7&quality=lossless", "[7]", "lossless"},
      {"id=7&quality=LOSSLESS", "[7]", "hires"},
      {"id=7&quality=flac", "[7]", "hires"},
      {"id=7&quality=jymaster", "[7]", "jymaster"},
      {"id=7&quality=standard", "[7]", "standard"},
      {"mid=8&quality=exhigh", "[8]", "exhigh"},
      {"id=%2B9&mid=x", "[9]", "hires"},
      {"id=0", "[0]", "hires"},
      {"id=0012", "[12]", "hires"},
      {"id=18446744073709551615", "[18446744073709551615]", "hires"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = get(std::string("/api/song/url?") + cases[i].query);
    ASSERT_EQ(r.status, 200) << cases[i].query << r.text;
    EXPECT_EQ(r.body["requestedQuality"], cases[i].level) << cases[i].query;
    EXPECT_EQ(r.body["level"], "lossless") << "the granted level is the service's";
    EXPECT_EQ(r.body["url"], "https://m.invalid/7.flac");
    // Each case causes exactly one address request, so index i is the request of this case; at()
    // throws if the route sent none.
    const auto call = netease.calls(kNeteaseUrl).at(i);
    EXPECT_EQ(call.scheme, test::NeteaseCall::Scheme::Eapi);
    // The ids travel as one text that looks like a list, "[7]", not as a JSON array.
    EXPECT_EQ(call.params["ids"], cases[i].ids) << cases[i].query;
    EXPECT_EQ(call.params["level"], cases[i].level) << cases[i].query;
    EXPECT_EQ(call.params["encodeType"], "flac");
  }

  const json invalid{{"error", "Missing or invalid song id"}, {"playable", false}, {"provider", "netease"}};
  // A bad id is not rescued by a good mid, as "?id=abc&mid=5" shows. "%201" decodes to a leading
  // space and "%2B" to a sign without digits, and both are refused. 18446744073709551616 is one
  // past the 64-bit range.
  for (const char* query : {"", "?id=", "?mid=", "?id=abc&mid=5", "?id=-1", "?id=1.5", "?id=%201",
                            "?id=18446744073709551616", "?quality=hires", "?id=%2B"}) {
    auto r = get(std::string("/api/song/url") + query);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body, invalid) << query;
    EXPECT_FALSE(r.header("cache-control"));
  }
  // The count is still that of the valid cases, so no refused id led to an address request.
  EXPECT_EQ(netease.calls(kNeteaseUrl).size(), std::size(cases));
}

TEST_F(NeteaseSongUrl, ReasonsForAVisitor) {
  struct Case {
    const char* what;
    json reply;
    json expected;  // members checked
  };
  const json trial_info{{"start", 0}, {"end", 30}};
  // Brace depth decides the JSON shape here. A list of pairs such as {{"url", "u"}} becomes an
  // object, and one more pair of braces puts that object into an array. This is all that separates
  // "data not a list" from the cases with a real entry.
  const std::vector<Case> cases = {
      {"no entry",
       netease_url_reply({}),
       {{"url", nullptr}, {"playable", false}, {"trial", false}, {"level", "standard"}, {"reason", "login_required"},
        {"message", kLoginFirst}, {"code", 200}, {"freeTrialInfo", nullptr}}},
      {"data not a list", json{{"code", 200}, {"data", {{"url", "u"}}}},
       {{"url", nullptr}, {"playable", false}, {"reason", "login_required"}}},
      {"trial clip",
       json{{"code", 200}, {"data", {{{"url", "https://m.invalid/t.mp3"}, {"level", "standard"}, {"code", 200},
                                       {"freeTrialInfo", trial_info}}}}},
       {{"url", "https://m.invalid/t.mp3"}, {"playable", true}, {"trial", true}, {"reason", "trial_only"},
        {"message", kTrialLoggedOut}, {"freeTrialInfo", trial_info}}},
      {"older trial member counts but is not copied",
       json{{"code", 200}, {"data", {{{"url", "u"}, {"free_trial_info", trial_info}}}}},
       {{"trial", true}, {"reason", "trial_only"}, {"freeTrialInfo", nullptr}}},
      {"freeTrialInfo null hides free_trial_info",
       json{{"code", 200}, {"data", {{{"url", "u"}, {"freeTrialInfo", nullptr}, {"free_trial_info", trial_info}}}}},
       {{"trial", false}, {"playable", true}, {"reason", ""}, {"message", ""}}},
      {"entry without code takes the reply's",
       json{{"code", 404}, {"data", {{{"url", "u"}, {"level", 5}}}}},
       {{"code", 404}, {"level", "standard"}}},
      {"entry code wins", json{{"code", 200}, {"data", {{{"url", ""}, {"code", -110}}}}},
       {{"code", -110}, {"url", nullptr}, {"playable", false}, {"reason", "login_required"}}},
      {"url not a text", json{{"data", {{{"url", 5}}}}}, {{"url", nullptr}, {"playable", false}, {"code", nullptr}}},
  };
  for (const auto& c : cases) {
    netease.reply(kNeteaseUrl, c.reply);
    auto r = get("/api/song/url?id=1");
    ASSERT_EQ(r.status, 200) << c.what << r.text;
    // Only the members a case lists are compared; the ones after this loop hold for every case.
    for (auto& [key, value] : c.expected.items()) EXPECT_EQ(r.body[key], value) << c.what << ": " << key;
    EXPECT_EQ(r.body["provider"], "netease");
    EXPECT_EQ(r.body["requestedQuality"], "hires");
    // The cookie-only login status rides along.
    EXPECT_EQ(r.body["loggedIn"], false) << c.what;
    EXPECT_EQ(r.body["hasCookie"], false);
    EXPECT_EQ(r.body["vipLevel"], "none");
    EXPECT_EQ(r.body["source"], "netease");
    // That makes 22 members, so one added to or lost from either half fails here even though no
    // case names it.
    EXPECT_EQ(r.body.size(), 10u + 13u - 1u) << r.text;  // "provider" is in both
  }
}

TEST_F(NeteaseSongUrl, ReasonsForALoggedInUserFollowTheMembership) {
  // Replaces the login of the running server, so the fake's scripts and records are not disturbed.
  login(Provider::netease, "MUSIC_U=mu; __csrf=c");
  const json trial{{"code", 200}, {"data", {{{"url", "u"}, {"freeTrialInfo", {{"end", 30}}}}}}};

  // vipType 0 gives vipLevel "none", and the trial clip is then explained by the missing
  // membership.
  account(0);
  netease.reply(kNeteaseUrl, trial);
  auto r = get("/api/song/url?id=1");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["message"], kTrialNoVip);
  EXPECT_EQ(r.body["loggedIn"], true);
  EXPECT_EQ(r.body["userId"], 42);
  EXPECT_EQ(r.body["nickname"], "Nick");
  EXPECT_EQ(r.body["vipLevel"], "none");

  // The same clip with vipType 11 gets the other explanation. The change shows in the very next
  // answer, so the route must not reuse an account reply from an earlier request.
  account(11);
  r = get("/api/song/url?id=1");
  EXPECT_EQ(r.body["vipLevel"], "vip");
  EXPECT_EQ(r.body["message"], kTrialVip);

  // A null address for a logged-in user means paid_required, where a visitor would get
  // login_required.
  netease.reply(kNeteaseUrl, netease_url_reply({netease_url_entry(1, nullptr, "standard")}));
  r = get("/api/song/url?id=1");
  EXPECT_EQ(r.body["reason"], "paid_required");
  EXPECT_EQ(r.body["message"], kPaid);

  // NetEase no longer knows the account: the stored cookie still says logged in, no membership.
  netease.reply(kNeteaseAccount, json{{"code", 200}, {"profile", nullptr}, {"account", nullptr}});
  // The trial clip has to be scripted again because the reply without an address is still in
  // force.
  netease.reply(kNeteaseUrl, trial);
  r = get("/api/song/url?id=1");
  EXPECT_EQ(r.body["loggedIn"], true);
  EXPECT_EQ(r.body["hasCookie"], true);
  EXPECT_EQ(r.body["message"], kTrialNoVip);

  // The song request goes out with the login and without a visitor's device id.
  for (const auto& call : netease.calls(kNeteaseUrl)) {
    EXPECT_EQ(cookie_in(call.request, "MUSIC_U"), "mu");
    EXPECT_EQ(cookie_in(call.request, "os"), "pc");
    EXPECT_FALSE(cookie_in(call.request, "_ntes_nuid"));
  }
}

TEST_F(NeteaseSongUrl, AVisitorGetsAFreshDeviceIdEveryTime) {
  netease.reply(kNeteaseUrl, netease_url_reply({}));
  ASSERT_EQ(get("/api/song/url?id=1").status, 200);
  ASSERT_EQ(get("/api/song/url?id=1").status, 200);
  const auto calls = netease.calls(kNeteaseUrl);
  // Asserted before the two records are indexed; likewise both cookies must exist before they are
  // dereferenced below.
  ASSERT_EQ(calls.size(), 2u);
  auto first = cookie_in(calls[0].request, "_ntes_nuid"), second = cookie_in(calls[1].request, "_ntes_nuid");
  ASSERT_TRUE(first && second);
  // The id is 32 lowercase hexadecimal digits.
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(cookie_in(calls[0].request, "MUSIC_U"));
}

TEST_F(NeteaseSongUrl, FailuresAre502WithoutTheLoginStatus) {
  // Status 200 with a body that is not JSON: the transfer succeeds and the decoding fails, so the
  // error text differs from that of the dropped connection below.
  netease.on(kNeteaseUrl, [](const test::NeteaseCall&) { return test::FakeResponse::text(200, "<html>"); });
  auto r = get("/api/song/url?id=1");
  EXPECT_EQ(r.status, 502);
  ASSERT_TRUE(r.body["error"].is_string());
  EXPECT_EQ(r.body["error"], "deserialize error") << r.text;
  EXPECT_EQ(r.body["playable"], false);
  EXPECT_EQ(r.body["provider"], "netease");
  EXPECT_TRUE(r.body["url"].is_null());
  // Just error, playable, provider and url; a login status merged into the failure would raise the
  // count.
  EXPECT_EQ(r.body.size(), 4u);

  netease.on(kNeteaseUrl, [](const test::NeteaseCall&) { return dropped(); });
  r = get("/api/song/url?id=1");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "libcurl error"}, {"playable", false}, {"provider", "netease"}, {"url", nullptr}}));
}

class QqSongUrl : public CatalogTest {};

// With no file granted the reply is the same for every word: level "standard" and an empty text as
// url, where the NetEase route gives null. What differs is the file name sent upstream, whose
// first four characters name the tier.
TEST_F(QqSongUrl, QualityWordsChooseTheTierAskedFor) {
  qq.reply(kVkeyModule, kVkeyMethod, qq_url_entry({}));
  // Words are case-sensitive, and an absent, empty or unknown one asks for M500. jymaster counts
  // as unknown here although the NetEase route accepts it.
  const std::pair<const char*, const char*> cases[] = {
      {"", "M500"},         {"&quality=hires", "F000"}, {"&quality=lossless", "F000"}, {"&quality=sky", "F000"},
      {"&quality=dolby", "F000"}, {"&quality=jyeffect", "F000"}, {"&quality=320", "M800"}, {"&quality=exhigh", "M800"},
      {"&quality=jymaster", "M500"}, {"&quality=HIRES", "M500"},   {"&quality=flac", "M500"}, {"&quality=", "M500"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = get(std::string("/api/qq/song/url?mid=003abc&mediaMid=zzz") + cases[i].first);
    ASSERT_EQ(r.status, 200) << cases[i].first << r.text;
    // QQ Music granted no file.
    EXPECT_EQ(r.body, (json{{"level", "standard"},
                            {"loggedIn", false},
                            {"playable", false},
                            {"playbackKeyReady", false},
                            {"provider", "qq"},
                            {"trial", false},
                            {"url", ""}}));
    const auto param = qq.calls(kVkeyModule, kVkeyMethod).at(i).param;
    EXPECT_EQ(param["filename"][0].get<std::string>().substr(0, 4), cases[i].second) << cases[i].first;
    EXPECT_EQ(param["songmid"][0], "003abc");
  }
}

TEST_F(QqSongUrl, GrantedTierIsReportedInTheRouteLevelNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"AI00", "master"}, {"Q001", "surround"}, {"Q000", "stereo"},
      {"F000", "lossless"}, {"M800", "exhigh"}, {"M500", "standard"},
  };
  for (const auto& [prefix, level] : cases) {
    // The request asks for hires each time, yet the level follows the prefix of the granted file:
    // "AI00m.flac" is reported as master.
    qq.reply(kVkeyModule, kVkeyMethod, qq_url_entry({{std::string(prefix) + "m.flac", "m", "x/song.flac"}}));
    auto r = get("/api/qq/song/url?id=m&quality=hires");
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["level"], level) << prefix;
    EXPECT_EQ(r.body["playable"], true);
    EXPECT_EQ(r.body["trial"], false);
    // Only the end of the address is compared, which leaves the host in front of it open.
    EXPECT_TRUE(r.body["url"].get<std::string>().ends_with("/x/song.flac")) << r.text;
  }
}

TEST_F(QqSongUrl, LoginTokenComesFromTheStoredCookie) {
  qq.reply(kVkeyModule, kVkeyMethod, qq_url_entry({}));
  struct Case {
    const char* cookie;
    bool logged_in;
    bool key_ready;
    const char* uin;          // sent account number; nullptr: no token
    const char* music_key;
    const char* login_type;
  };
  // Being logged in, having a playback key and sending a token are separate results. "o0123"
  // becomes 123, while "o0" and a number beyond 64 bits leave no account but still a ready key.
  // p_skey logs in and is sent without making the key ready. An unreadable login_type becomes 1,
  // and an empty one still hides tmeLoginType.
  const Case cases[] = {
      {"uin=123", false, false, nullptr, nullptr, nullptr},
      {"uin=o0123; qm_keyst=KEY", true, true, "123", "KEY", "1"},
      {"uin=o0; qm_keyst=KEY", false, true, nullptr, nullptr, nullptr},
      {"uin=99999999999999999999; qm_keyst=KEY", false, true, nullptr, nullptr, nullptr},
      {"wxuin=9; wxskey=W; login_type=2", true, true, "9", "W", "2"},
      {"uin=5; p_skey=P; login_type=abc", true, false, "5", "P", "1"},
      {"uin=5; qm_keyst=K; login_type=+2", true, true, "5", "K", "2"},
      {"uin=5; qm_keyst=K; tmeLoginType=3", true, true, "5", "K", "3"},
      {"uin=5; qm_keyst=K; login_type=; tmeLoginType=3", true, true, "5", "K", "1"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    login(Provider::qq, c.cookie);
    auto r = get("/api/qq/song/url?mid=m");
    ASSERT_EQ(r.status, 200) << c.cookie << r.text;
    EXPECT_EQ(r.body["loggedIn"], c.logged_in) << c.cookie;
    EXPECT_EQ(r.body["playbackKeyReady"], c.key_ready) << c.cookie;
    const auto call = qq.calls(kVkeyModule, kVkeyMethod).at(i);
    // Without a token the request names no account, and its Cookie header is present but empty.
    if (!c.uin) {
      EXPECT_FALSE(call.comm.contains("uin")) << c.cookie;
      EXPECT_EQ(call.request.headers.find("cookie"), "") << c.cookie;
      continue;
    }
    EXPECT_EQ(call.comm["uin"], c.uin) << c.cookie;
    // The key goes out as qm_keyst whichever cookie it was stored in, wxskey and p_skey included.
    EXPECT_EQ(cookie_in(call.request, "qm_keyst"), c.music_key) << c.cookie;
    EXPECT_EQ(cookie_in(call.request, "tmeLoginType"), c.login_type) << c.cookie;
  }
}

TEST_F(QqSongUrl, IdRulesAndFailures) {
  // An empty mid still counts as given and hides the usable id behind it.
  auto r = get("/api/qq/song/url?mid=&id=x");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, (json{{"error", "Missing song id"}, {"playable", false}, {"provider", "qq"}}));
  r = get("/api/qq/song/url?quality=hires");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(upstream_calls(), 0u);

  // A single space gets past the route's check for an empty id and is refused further on, hence
  // 502 and another error text instead of 400.
  r = get("/api/qq/song/url?mid=%20");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "missing required id"},
                          {"loggedIn", false},
                          {"playable", false},
                          {"provider", "qq"},
                          {"url", nullptr}}));

  // Unlike the NetEase failures, these carry loggedIn, so the stored login must turn it true even
  // when the upstream reply is useless.
  login(Provider::qq, "uin=7; qm_keyst=K");
  qq.reply_raw(test::FakeResponse::text(200, "not json"));
  r = get("/api/qq/song/url?id=m");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "failed to connect to server"},
                          {"loggedIn", true},
                          {"playable", false},
                          {"provider", "qq"},
                          {"url", nullptr}}));
  EXPECT_FALSE(r.header("cache-control"));
}

}  // namespace
}  // namespace qb::server
