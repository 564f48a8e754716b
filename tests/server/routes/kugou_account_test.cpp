// The account routes the Kugou issue adds: Kugou and QQ Music login status, the Kugou QR
// login and cookie import for the three services, through the real router against the fakes.

#include <sys/stat.h>

#include <fstream>

#include "core/cookie_map.hpp"
#include "kugou/vip_info.hpp"
#include "kugou/device.hpp"
#include "kugou_server.hpp"
#include "accounts/login_status.hpp"
#include "routes/account_services.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/text.hpp"
#include "quillbeat/test/qr_scan.hpp"
#include "quillbeat/test/temp_dir.hpp"

namespace qb::server {
namespace {

using nlohmann::json;
using test::FakeResponse;
using test::KugouCall;
using test::KugouFake;
using test::KugouTest;
using test::kKugouMid;
using test::kKugouSession;

// Expected to read as vipType 3, level "vip", not SVIP. The tests pair it with cookies that carry
// another vipType or none, so a 3 in an answer can be traced to its source.
const json kVipReply = {{"errno", 0}, {"data", {{"vipRemains", 12}, {"role", 1}, {"user_type", 3}}}};
// The five membership members as they stand without a membership. Tests compare them whole, so a
// missing or extra member fails as well as a wrong value.
const json kNoVip = {{"vipType", 0}, {"vipLevel", "none"}, {"isVip", false}, {"isSvip", false}, {"vipLabel", "无 VIP"}};

// Cuts a record down to the named members so that it can be compared with one expected object. It
// reads with at(), which throws on an absent member, so a missing one fails the test instead of
// comparing as null.
json members(const json& record, std::initializer_list<const char*> names) {
  json out = json::object();
  for (const char* name : names) out[name] = record.at(name);
  return out;
}

// --- Kugou login status and membership ---------------------------------------------------------

class KugouStatus : public KugouTest {};

// Covers the two states in which Kugou must not be asked about membership: no cookie at all, and a
// cookie that holds device keys but no account.
TEST_F(KugouStatus, CookieOnlyUntilLoggedIn) {
  auto r = get("/api/kugou/login/status");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, login_status_value_for("", Provider::kugou));
  EXPECT_EQ(r.body["hasCookie"], false);
  EXPECT_EQ(r.body["vipLabel"], "无 VIP");

  login(Provider::kugou, "KUGOU_API_GUID=abc; KUGOU_API_MID=1");
  r = get("/api/kugou/login/status");
  EXPECT_EQ(r.body["hasCookie"], true);
  EXPECT_EQ(r.body["loggedIn"], false);
  // Device keys alone count as a cookie but not as a login, so neither status request reached the
  // membership service.
  EXPECT_EQ(kugou.count(KugouFake::kRoleInfo), 0u);
}

TEST_F(KugouStatus, MembershipReplacesTheCookiesAndIsCached) {
  // The cookie says vipType 2 and the reply says 3, so the answer shows which one won. The
  // nickname is percent-encoded here and must come back as "Li Lei".
  const std::string cookie = std::string(kKugouSession) + "; nickname=Li%20Lei; vipType=2";
  login(Provider::kugou, cookie);
  kugou.reply(KugouFake::kRoleInfo, kVipReply);
  auto r = get("/api/kugou/login/status");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(members(r.body, {"vipType", "vipLevel", "isVip", "isSvip", "vipLabel"}),
            (json{{"vipType", 3}, {"vipLevel", "vip"}, {"isVip", true}, {"isSvip", false}, {"vipLabel", "酷狗 VIP"}}));
  EXPECT_EQ(r.body["userId"], "42");
  EXPECT_EQ(r.body["nickname"], "Li Lei");
  get("/api/kugou/login/status");
  // Two status requests have been made by now, but only one membership call: the second was
  // answered from the cache.
  const auto calls = kugou.calls(KugouFake::kRoleInfo);
  ASSERT_EQ(calls.size(), 1u);
  // The stored text goes out unchanged, with the nickname still encoded.
  EXPECT_EQ(*calls[0].request.headers.find("cookie"), cookie);
  EXPECT_EQ(*calls[0].request.headers.find("accept"), "*/*");

  // A failed request is no membership, even when the cookie says otherwise, and is cached too.
  login(Provider::kugou, cookie + "; x=1");
  // The body is still that of a member; only the 403 status makes it count as no membership. The
  // cookie was changed by "; x=1" first, because the entry cached for the old text would otherwise
  // answer.
  kugou.reply(KugouFake::kRoleInfo, kVipReply, 403);
  for (int i = 0; i < 2; ++i) {
    r = get("/api/kugou/login/status");
    EXPECT_EQ(members(r.body, {"vipType", "vipLevel", "isVip", "isSvip", "vipLabel"}), kNoVip);
  }
  // One call from the first cookie and one from the two turns of this loop, so the failure was
  // cached too.
  EXPECT_EQ(kugou.count(KugouFake::kRoleInfo), 2u);
}

TEST_F(KugouStatus, CacheFreshnessAndOneEntry) {
  // Calls the lookup directly with a chosen time, so that expiry can be tested without waiting.
  ApiState& state = server->state();
  kugou.reply(KugouFake::kRoleInfo, kVipReply);
  const std::uint64_t t0 = 1'700'000'000'000;
  struct Step {
    const char* cookie;
    std::uint64_t at;
    std::size_t requests;  // in all, after the step
  };
  // The steps share one cache, so their order matters. The entry made at t0 still serves at an age
  // of 299,999 and is fetched again at 300,000, which makes the count 2. Then "b=2" makes it 3.
  // The last "a=1" is only 2 after its own fetch, so a cache with room for two cookies would have
  // stayed at 3; the expected 4 proves there is a single entry.
  const Step steps[] = {
      {"a=1", t0, 1},
      {"a=1", t0 + 299'999, 1},
      {"a=1", t0 - 5'000, 1},  // a clock set back: the entry stays fresh
      {"a=1", t0 + 300'000, 2},
      {"b=2", t0 + 300'001, 3},
      {"a=1", t0 + 300'002, 4},  // "b=2" replaced the entry
  };
  for (const auto& s : steps) {
    EXPECT_EQ(kugou_vip_info_at(state, s.cookie, s.at)["vipType"], 3) << s.cookie << " " << s.at;
    EXPECT_EQ(kugou.count(KugouFake::kRoleInfo), s.requests) << s.cookie << " " << s.at;
  }
  // An empty cookie gives the no-membership record without a request, so the count below stays at
  // 4.
  EXPECT_EQ(kugou_vip_info_at(state, "", t0), kNoVip);
  EXPECT_EQ(kugou.count(KugouFake::kRoleInfo), 4u);
}

// --- Kugou QR login --------------------------------------------------------------------------

class KugouQrLogin : public KugouTest {};

// Starts with no Kugou cookie. Asking for a QR key must first create the device identity, save it,
// and then use that same identity in the call to Kugou.
TEST_F(KugouQrLogin, KeyMakesTheDeviceStableFirst) {
  kugou.reply(KugouFake::kQrKey, json{{"status", 1}, {"data", {{"qrcode", "k3y-1"}}}});
  auto r = get("/api/kugou/login/qr/key");
  ASSERT_EQ(r.status, 200) << r.text;
  const std::string saved = file(".kugou-cookie");
  const auto map = parse_cookie_map(saved);
  // The four device keys and nothing else: GUID, MID, MAC and DEV. There is no account yet.
  EXPECT_EQ(map.size(), 4u) << saved;
  EXPECT_TRUE(saved.starts_with("KUGOU_API_GUID="));
  EXPECT_EQ(stored(Provider::kugou), saved);

  const auto c = kugou.calls(KugouFake::kQrKey).at(0);
  // The call carries exactly the saved text. An identity made up for this call and another one
  // saved would fail here.
  EXPECT_EQ(*c.request.headers.find("cookie"), saved);
  EXPECT_EQ(c.params.at("mid"), map.at("KUGOU_API_MID"));
  EXPECT_EQ(c.params.at("appid"), "1001");
  // The call itself goes out under appid 1001, while the page address inside qrcode_txt carries
  // 3116, the same appid the later login check sends. The two are not interchangeable.
  EXPECT_EQ(c.params.at("qrcode_txt"), std::string(KugouFake::kH5Base) + "/apps/loginQRCode/html/index.html?appid=3116&");
  EXPECT_EQ(c.params.at("srcappid"), "2919");

  // The address the phone opens is built from the key Kugou returned, and the QR image must encode
  // exactly this text.
  const std::string url = std::string(KugouFake::kH5Base) + "/apps/loginQRCode/html/index.html?qrcode=k3y-1";
  EXPECT_EQ(r.body["url"], url);
  EXPECT_EQ(r.body["key"], "k3y-1");
  EXPECT_EQ(r.body["qrcode"], "k3y-1");
  EXPECT_EQ(r.body["provider"], "kugou");
  const std::string img = r.body["img"];
  const std::string prefix = "data:image/svg+xml;base64,";
  ASSERT_TRUE(img.starts_with(prefix));
  const auto svg = crypto::base64_decode(img.substr(prefix.size()));
  ASSERT_TRUE(svg);
  EXPECT_TRUE(svg->starts_with("<svg")) << *svg;
  // Reading the picture back needs the zbarimg tool; without it only the SVG prefix is checked.
  if (test::have_zbarimg()) {
    test::TempDir dir;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the scan reads it.
    std::ofstream(dir.path() / "code.svg") << *svg;
    EXPECT_EQ(test::scan_qr_image(dir.path() / "code.svg"), url);
  }

  // The identity is stable now: a second key request saves nothing.
  const auto before = std::filesystem::last_write_time(server->data_dir() / ".kugou-cookie");
  ASSERT_EQ(get("/api/kugou/login/qr/key").status, 200);
  EXPECT_EQ(file(".kugou-cookie"), saved);
  // Equal text would also be seen after a rewrite with the same content; the unchanged write time
  // is what shows that nothing was saved.
  EXPECT_EQ(std::filesystem::last_write_time(server->data_dir() / ".kugou-cookie"), before);
}

TEST_F(KugouQrLogin, KeyFailures) {
  // A null under data counts as present, so the top-level key is not used in its place and the
  // request fails.
  kugou.reply(KugouFake::kQrKey, json{{"data", {{"qrcode", nullptr}}}, {"key", "fallback"}});
  auto r = get("/api/kugou/login/qr/key");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "KUGOU_QR_KEY_FAILED"}}));

  // With no data member at all, the top-level key is accepted.
  kugou.reply(KugouFake::kQrKey, json{{"key", "top"}});
  EXPECT_EQ(get("/api/kugou/login/qr/key").body["key"], "top");

  // An error status from Kugou also becomes a 502, and its number must appear in the error text.
  kugou.reply(KugouFake::kQrKey, json::object(), 500);
  r = get("/api/kugou/login/qr/key");
  EXPECT_EQ(r.status, 502);
  EXPECT_NE(r.body["error"].get<std::string>().find("500"), std::string::npos);
}

TEST_F(KugouQrLogin, CheckStatesBeforeTheLogin) {
  struct Case {
    json reply;
    int code;
    json message;
  };
  // Status 0 and 1 give 801, 2 gives 802 and 3 gives 800. Status 4 would be a login, but without a
  // usable account id it stays 801, and so does the fractional 2.5. The message is taken from
  // "message" or "msg"; a number passes through as it is, while an object becomes null and is not
  // handed on.
  const Case cases[] = {
      {json{{"data", {{"status", 0}}}, {"message", "m"}}, 801, "m"},
      {json{{"data", {{"status", 1}}}, {"msg", 5}}, 801, 5},
      {json{{"data", {{"status", 1}}}, {"msg", {{"whole", "object"}}}}, 801, nullptr},
      {json{{"data", {{"status", 2}}}}, 802, nullptr},
      {json{{"data", {{"status", 3}}}}, 800, nullptr},
      {json{{"data", {{"status", 4}, {"token", "t"}}}}, 801, nullptr},  // no account id: no login
      {json{{"data", {{"status", 4}, {"token", "t"}, {"userid", -1}}}}, 801, nullptr},
      {json{{"status", 2.5}}, 801, nullptr},
  };
  for (const auto& c : cases) {
    kugou.reply(KugouFake::kQrCheck, c.reply);
    auto r = get("/api/kugou/login/qr/check?key=k1&t=123");
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["code"], c.code) << c.reply;
    EXPECT_EQ(r.body["loggedIn"], false);
    EXPECT_EQ(r.body["message"], c.message) << c.reply;
  }
  // None of the replies may store anything, not even the two that carry a token.
  EXPECT_EQ(stored(Provider::kugou), "");
  const auto check = kugou.calls(KugouFake::kQrCheck).at(0);
  EXPECT_EQ(check.params.at("qrcode"), "k1");
  EXPECT_EQ(check.params.at("appid"), "3116");
  EXPECT_EQ(check.params.at("plat"), "4");
}

TEST_F(KugouQrLogin, CheckRefusesKeysOfAnotherShape) {
  // No key, an empty key, and two that decode to "a&b=c" and "a b". They are refused before Kugou
  // is called, as the zero count below confirms.
  for (const char* query : {"", "?key=", "?key=a%26b%3Dc", "?key=a%20b"}) {
    auto r = get(std::string("/api/kugou/login/qr/check") + query);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body["error"], "INVALID_QR_KEY");
  }
  EXPECT_EQ(kugou.count(KugouFake::kQrCheck), 0u);
}

TEST_F(KugouQrLogin, CheckSavesTheLoginWithTheDevice) {
  // The starting cookie mixes a device key worth keeping (GUID) with a dfid and an old token that
  // must not survive the login.
  start("KUGOU_API_GUID=abc; dfid=old; token=stale");
  kugou.reply(KugouFake::kRoleInfo, kVipReply);
  kugou.reply(KugouFake::kQrCheck, json{{"data", {{"status", 4},
                                                  {"token", "tok"},
                                                  {"userid", 12345},
                                                  {"nickname", "Li 雷"},
                                                  {"pic", "http://a.invalid/p.jpg"},
                                                  {"vip_type", "3"},
                                                  {"vipType", 9}}}});
  auto r = get("/api/kugou/login/qr/check?key=k1");
  ASSERT_EQ(r.status, 200) << r.text;
  // Compares the whole body, so an extra member would fail too. The numeric userid comes back as a
  // string, and the membership members match the role reply set above.
  EXPECT_EQ(r.body, (json{{"avatar", "http://a.invalid/p.jpg"},
                          {"code", 803},
                          {"loggedIn", true},
                          {"nickname", "Li 雷"},
                          {"provider", "kugou"},
                          {"saved", true},
                          {"status", 4},
                          {"userId", "12345"},
                          {"vipType", 3},
                          {"vipLevel", "vip"},
                          {"isVip", true},
                          {"isSvip", false},
                          {"vipLabel", "酷狗 VIP"}}));
  // The new account comes first, then the device keys. GUID is kept, the three missing keys are
  // filled in with the values expected for GUID "abc", and dfid and the stale token are gone.
  // Values are percent-encoded, even the dots (%2E), so they cannot break the "name=value; " form.
  // vipType is 3 because vip_type "3" wins over vipType 9.
  const std::string want = "userid=12345; token=tok; nickname=Li%20%E9%9B%B7; avatar=http%3A%2F%2Fa%2Einvalid%2Fp%2Ejpg; "
                           "vipType=3; KUGOU_API_GUID=abc; KUGOU_API_MID=" + std::string(kKugouMid) +
                           "; KUGOU_API_MAC=309e04167805; KUGOU_API_DEV=34c2de0ee7daf95e";
  EXPECT_EQ(stored(Provider::kugou), want);
  EXPECT_EQ(file(".kugou-cookie"), want);
  struct stat st {};
  ASSERT_EQ(::stat((server->data_dir() / ".kugou-cookie").c_str(), &st), 0);
  // The file holds a login token, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The first membership call already carries the new cookie, not the one from before the login.
  EXPECT_EQ(*kugou.calls(KugouFake::kRoleInfo).at(0).request.headers.find("cookie"), want);

  // The page's status reads the new login.
  auto status = get("/api/kugou/login/status");
  EXPECT_EQ(status.body["loggedIn"], true);
  EXPECT_EQ(status.body["nickname"], "Li 雷");
}

TEST_F(KugouQrLogin, VipTypeReadings) {
  // True reads as 1. A vip_type that is not a number reads as 0 and does not fall through to
  // vipType 3. The lowercase spelling is accepted, and with no such member the value is 0.
  const std::pair<json, const char*> cases[] = {
      {json{{"vip_type", true}}, "vipType=1"},
      {json{{"vip_type", "abc"}, {"vipType", 3}}, "vipType=0"},
      {json{{"viptype", 6}}, "vipType=6"},
      {json::object(), "vipType=0"},
  };
  for (const auto& [extra, want] : cases) {
    json data = {{"status", 4}, {"token", "t"}, {"userid", "u1"}};
    data.update(extra);
    kugou.reply(KugouFake::kQrCheck, json{{"data", data}});
    ASSERT_EQ(get("/api/kugou/login/qr/check?key=k").body["code"], 803);
    // The separators on both sides make the match exact: "vipType=1" would otherwise also be found
    // in "vipType=12". One always follows, since the device keys come after it.
    EXPECT_NE(stored(Provider::kugou).find(std::string("; ") + want + ";"), std::string::npos) << stored(Provider::kugou);
  }
}

TEST_F(KugouQrLogin, ALoginThatWouldBreakTheCookieIsRefused) {
  // Stored as it is, this token would add a second userid to the cookie. The answer is 502 because
  // the bad value came from the service, whereas a bad cookie sent by the caller gets 400.
  kugou.reply(KugouFake::kQrCheck, json{{"data", {{"status", 4}, {"token", "t; userid=evil"}, {"userid", "1"}}}});
  auto r = get("/api/kugou/login/qr/check?key=k");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["error"], "INVALID_COOKIE");
  EXPECT_EQ(stored(Provider::kugou), "");
}

// --- QQ Music login status -------------------------------------------------------------------

class QqStatus : public KugouTest {};

constexpr const char* kProfilePath = "/rsc/fcgi-bin/fcg_get_profile_homepage.fcg";

TEST_F(QqStatus, WithoutAccountOrPlaybackKeyQqIsNotAsked) {
  auto r = get("/api/qq/login/status");
  EXPECT_EQ(r.body, login_status_value_for("", Provider::qq));
  EXPECT_EQ(r.body["nickname"], "QQ 音乐");
  // There is an account but no playback key; skey does not count as one. The user id drops the
  // leading "o" and zeros, so "o0123" becomes "123".
  login(Provider::qq, "uin=o0123; skey=s");
  r = get("/api/qq/login/status");
  EXPECT_EQ(r.body["loggedIn"], false);
  EXPECT_EQ(r.body["userId"], "123");
  EXPECT_EQ(r.body["playbackKeyReady"], false);
  EXPECT_EQ(qq.upstream().count(kProfilePath), 0u);
}

TEST_F(QqStatus, ProfileShapes) {
  const std::string cookie = "uin=o0012345; qm_keyst=K";
  login(Provider::qq, cookie);
  struct Case {
    const char* what;
    FakeResponse reply;
    json want;  // members checked; null: the cookie-only record
  };
  // An error status does not matter as long as the body holds a profile. The nickname keeps its
  // outer spaces, but one of spaces only gives way to the default. A nick of the wrong kind ends
  // the search, so the valid "nickname" beside it is not used.
  const std::vector<Case> cases = {
      {"under data and creator", FakeResponse::json(R"({"data":{"creator":{"nick":" Nick ","headpic":"http://h"}}})"),
       {{"nickname", " Nick "}, {"avatar", "http://h"}, {"profileSource", "qq-profile"}, {"userId", "12345"}}},
      {"at the top level, with an error status", FakeResponse::json(R"({"nick":"N","headpic":"http://h"})", 500),
       {{"nickname", "N"}, {"avatar", "http://h"}, {"loggedIn", true}}},
      {"blank nickname", FakeResponse::json(R"({"data":{"creator":{"nick":"  ","avatar":"http://a"}}})"),
       {{"nickname", "QQ 音乐"}, {"avatar", "http://a"}}},
      {"a number stops the list", FakeResponse::json(R"({"data":{"creator":{"nick":5,"nickname":"N"}}})"),
       {{"nickname", "QQ 音乐"}, {"avatar", ""}, {"profileSource", "cookie"}}},
      {"not JSON", FakeResponse::text(200, "<html>"), nullptr},
  };
  for (const auto& c : cases) {
    // The cookie stays the same through all cases, yet each new reply must show in the next
    // answer, so the profile may not be served from an earlier request.
    qq.upstream().on("GET", kProfilePath, [&](const test::FakeRequest&) { return c.reply; });
    auto r = get("/api/qq/login/status");
    ASSERT_EQ(r.status, 200) << c.what;
    if (c.want.is_null()) {
      EXPECT_EQ(r.body, login_status_value_for(cookie, Provider::qq)) << c.what;
      continue;
    }
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(r.body[k], v) << c.what << " " << k;
    EXPECT_EQ(r.body["provider"], "qq");
    EXPECT_EQ(r.body["playbackKeyReady"], true);
    EXPECT_TRUE(r.body.contains("vipLabel"));
  }
  const auto request = *qq.upstream().last(kProfilePath);
  // The parameters use the cleaned account number, 12345 from "o0012345", while the cookie header
  // keeps the text as stored.
  EXPECT_EQ(request.params.at("userid"), "12345");
  EXPECT_EQ(request.params.at("loginUin"), "12345");
  EXPECT_EQ(request.params.at("hostUin"), "0");
  EXPECT_EQ(*request.headers.find("cookie"), cookie);
  EXPECT_EQ(*request.headers.find("referer"), qq.base_url() + "/portal/profile.html");
}

// --- cookie import ---------------------------------------------------------------------------

class CookieImport : public KugouTest {};

TEST_F(CookieImport, NeteaseStoresTheTextAndAnswersItsStatus) {
  test::netease_logged_in(netease, 7);
  netease.reply("/weapi/music-vip-membership/client/vip/info", json{{"code", 200}});
  auto r = post("/api/login/cookie", json{{"cookie", "  MUSIC_U=u1; __csrf=c1 "}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(stored(Provider::netease), "MUSIC_U=u1; __csrf=c1");
  // The import answers with the same record as the status route, so the page needs no second
  // request.
  EXPECT_EQ(r.body, get("/api/login/status").body);
  EXPECT_EQ(r.body["userId"], 7);

  // "data" is accepted in place of "cookie". A null "cookie" still counts as given, so "text" is
  // not read, and an array holds no cookie. Both of these store an empty text, which replaces the
  // login from the case before.
  const std::pair<json, std::string> bodies[] = {
      {json{{"data", "MUSIC_U=d"}}, "MUSIC_U=d"},
      {json{{"cookie", nullptr}, {"text", "MUSIC_U=t"}}, ""},
      {json::array({"MUSIC_U=a"}), ""},
  };
  for (const auto& [body, want] : bodies) {
    post("/api/login/cookie", body);
    EXPECT_EQ(stored(Provider::netease), want) << body;
  }
  r = call("POST", "/api/login/cookie");
  EXPECT_EQ(r.body["loggedIn"], false);
}

TEST_F(CookieImport, KugouGetsTheDeviceKeys) {
  kugou.reply(KugouFake::kRoleInfo, kVipReply);
  auto r = post("/api/kugou/login/cookie", json{{"cookie", " userid=5; token=t "}});
  ASSERT_EQ(r.status, 200) << r.text;
  const std::string text = stored(Provider::kugou);
  EXPECT_TRUE(text.starts_with("userid=5; token=t; KUGOU_API_GUID=")) << text;
  // Two members from the import plus the four device keys appended to it.
  EXPECT_EQ(parse_cookie_map(text).size(), 6u);
  EXPECT_EQ(file(".kugou-cookie"), text);
  EXPECT_EQ(r.body["loggedIn"], true);
  EXPECT_EQ(r.body["vipLabel"], "酷狗 VIP");

  // This session already has its device keys, so it must be stored unchanged, with nothing added
  // or reordered.
  post("/api/kugou/login/cookie", json{{"cookie", kKugouSession}});
  EXPECT_EQ(stored(Provider::kugou), kKugouSession);

  // A GET brings no cookie text. The account is dropped, and what remains is four keys, as many as
  // a device identity has.
  r = get("/api/kugou/login/cookie");
  EXPECT_EQ(r.body["loggedIn"], false);
  EXPECT_EQ(parse_cookie_map(stored(Provider::kugou)).size(), 4u);
}

TEST_F(CookieImport, QqNeedsAPlaybackKeyAndGetsAClean) {
  login(Provider::qq, "uin=1; qm_keyst=old");
  const json refusal = {{"error", "INVALID_QQ_MUSIC_COOKIE"},
                        {"loggedIn", false},
                        {"message", "未检测到 QQ 音乐播放授权，普通 QQ 登录不会覆盖现有会话"},
                        {"provider", "qq"}};
  // In turn: no playback key, no account, an empty playback key, and nothing at all. Both parts
  // are needed, and each refusal must leave the earlier login in place.
  for (const char* cookie : {"uin=2; skey=s", "qm_keyst=k", "uin=2; qm_keyst=", ""}) {
    auto r = post("/api/qq/login/cookie", json{{"cookie", cookie}});
    EXPECT_EQ(r.status, 400) << cookie;
    EXPECT_EQ(r.body, refusal) << cookie;
  }
  EXPECT_EQ(stored(Provider::qq), "uin=1; qm_keyst=old");
  EXPECT_EQ(file(".qq-cookie"), "uin=1; qm_keyst=old");

  qq.upstream().on("GET", kProfilePath, [](const test::FakeRequest&) { return FakeResponse::json(R"({"nick":"N"})"); });
  auto r = post("/api/qq/login/cookie", json{{"cookie", "pgv=1; uin=o0012345; empty=; qm_keyst=K; =x; tmeLoginType=2"}});
  ASSERT_EQ(r.status, 200) << r.text;
  // The account moves to the front in its cleaned form, the empty and the nameless member are
  // dropped, and the others keep their order.
  EXPECT_EQ(stored(Provider::qq), "uin=12345; pgv=1; qm_keyst=K; tmeLoginType=2");
  EXPECT_EQ(r.body["nickname"], "N");
  EXPECT_EQ(r.body["userId"], "12345");
}

TEST_F(CookieImport, LineBreaksAndNulAreRefusedBeforeAnythingIsStored) {
  login(Provider::netease, "MUSIC_U=keep");
  login(Provider::qq, "uin=1; qm_keyst=keep");
  login(Provider::kugou, kKugouSession);
  // The last text is built with an explicit length of 19, because without it the string would end
  // at the NUL and the case would test nothing.
  const std::string bad[] = {"MUSIC_U=a\r\nSet-Cookie: x", std::string("uin=1; qm_keyst=k\nx=1"),
                             std::string("userid=1; token=t\0x", 19)};
  const char* routes[] = {"/api/login/cookie", "/api/qq/login/cookie", "/api/kugou/login/cookie"};
  // Each text goes to each route, whichever service it was written for, since the check does not
  // depend on the service.
  for (const char* route : routes) {
    for (const auto& text : bad) {
      auto r = post(route, json{{"cookie", text}});
      EXPECT_EQ(r.status, 400) << route;
      EXPECT_EQ(r.body, (json{{"error", "INVALID_COOKIE"}})) << route;
    }
  }
  EXPECT_EQ(stored(Provider::netease), "MUSIC_U=keep");
  EXPECT_EQ(stored(Provider::qq), "uin=1; qm_keyst=keep");
  EXPECT_EQ(stored(Provider::kugou), kKugouSession);
  // A line end at either end is only trimmed.
  EXPECT_EQ(post("/api/login/cookie", json{{"cookie", "MUSIC_U=n\r\n"}}).status, 200);
  EXPECT_EQ(stored(Provider::netease), "MUSIC_U=n");
}

TEST_F(CookieImport, AFileThatCannotBeWrittenChangesNothing) {
  login(Provider::kugou, kKugouSession);
  const auto path = server->data_dir() / ".kugou-cookie";
  // The login above left a regular file here; it has to go before a directory can take its name.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  std::ofstream(path / "keep") << "x";  // a directory that is not empty cannot be replaced
  auto r = post("/api/kugou/login/cookie", json{{"cookie", "userid=9; token=t"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body["error"].is_string());
  EXPECT_EQ(r.body.size(), 1u);
  // The session in memory must not run ahead of the disk: after a failed write both the stored
  // text and the status still belong to account 42.
  EXPECT_EQ(stored(Provider::kugou), kKugouSession);
  EXPECT_EQ(get("/api/kugou/login/status").body["userId"], "42");
}

}  // namespace
}  // namespace qb::server
