// The NetEase eapi request: address, cookie, encryption (against a vector computed with the
// openssl and md5sum command-line tools) and the whole request through the NetEase fake.

#include <gtest/gtest.h>

#include "client/core.hpp"
#include "platform/netease/eapi.hpp"
#include "quillbeat/test/netease_fake.hpp"
#include "test_util.hpp"

namespace qb::music {
namespace {

using nlohmann::json;
using test::NeteaseFake;
using testing::Code;

TEST(Eapi, AddressDropsTheApiPrefix) {
  // "api" is dropped only as a whole path segment: /apis/x and //apix/y keep theirs. Leading
  // slashes do not matter, so one, two or none give the same single slash after /eapi.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/api/cloudsearch/pc", "http://h:1/eapi/cloudsearch/pc"},
      {"/api/song/lyric/v1", "http://h:1/eapi/song/lyric/v1"},
      {"api/song/lyric/v1", "http://h:1/eapi/song/lyric/v1"},
      {"//apix/y", "http://h:1/eapi/apix/y"},
      {"/apis/x", "http://h:1/eapi/apis/x"},
      {"plain", "http://h:1/eapi/plain"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(netease::eapi_url("http://h:1", path), url) << path;
}

TEST(Eapi, ParamsMatchAnIndependentlyComputedVector) {
  // Computed once with the shell, from the example eapi key:
  //   D=$(printf '%s' 'nobody/api/song/lyric/v1use{"id":"1","lv":-1}md5forencrypt' | md5sum)
  //   printf '%s' '/api/song/lyric/v1-36cd479b6b5-{"id":"1","lv":-1}-36cd479b6b5-'$D |
  //     openssl enc -aes-128-ecb -K $(printf q7mvzt3xa9pwle5r | xxd -p) | xxd -p -u
  ServiceSettings example;
  // Sets the keys that the shell recipe used; with others the vector would not match.
  test::set_example_netease_keys(example);
  auto c = netease::load_eapi_constants(example);
  ASSERT_TRUE(c);
  // The encrypted data is the path, the separator, the text, the separator and the MD5 in hex: 18
  // + 13 + 18 + 13 + 32 = 94 bytes. Padding brings this to 96, which is 192 hex digits in upper
  // case.
  EXPECT_EQ(netease::eapi_params("/api/song/lyric/v1", R"({"id":"1","lv":-1})", *c),
            "2491BC80101EFA4F4F6BE376B386CC5F8F9E34BC8A1E2E8F6F60FEE2E239936CD27EB87C453839EF4E3ADD287225CF42B8D06C"
            "07417F0507D0785F5A1EE696E7C5AE06E22DC0ECA5FC2455F323FD0F45564EE4AA672324011C5F5344B8178632");
}

TEST(Eapi, CipherLengthFollowsPaddingToWholeBlocks) {
  auto c = netease::load_eapi_constants(ServiceSettings());
  ASSERT_TRUE(c);
  const std::string path = "/api/x";
  // The part that does not depend on the text: the path, two separators and the 32 hex digits of
  // the MD5.
  const std::size_t fixed = path.size() + 2 * c->separator.size() + 32;
  // Forty lengths in a row pass a multiple of 16 at least twice, whatever the length of the
  // separator. For example, 79 bytes give 2 * (4 + 1) * 16 = 160 digits and 80 bytes give 2 * (5 +
  // 1) * 16 = 192.
  for (std::size_t text_len = 0; text_len < 40; ++text_len) {
    const std::string text(text_len, 'a');
    const std::size_t data = fixed + text_len;
    const std::string params = netease::eapi_params(path, text, *c);
    // A data length that is a multiple of 16 gets one whole block of padding.
    EXPECT_EQ(params.size(), 2 * (data / 16 + 1) * 16) << data;
    EXPECT_EQ(params.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Decrypting must give back exactly the unpadded length. The settings here have to be the same
    // defaults that c was loaded from.
    auto plain = test::decrypt_eapi_params(params, ServiceSettings());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), data);
  }
}

TEST(Eapi, DesktopIdentityTexts) {
  ServiceSettings s;
  auto c = netease::load_eapi_constants(s);
  ASSERT_TRUE(c);
  EXPECT_EQ(s.text("netease_device_id").size(), 52u);
  EXPECT_EQ(s.text("netease_client_sign").size(), 169u);
  // The total follows from the parts: 52 for the device id, 169 for the client sign and 127 for
  // the fixed text around them. A change to either setting's length has to be carried over here.
  EXPECT_EQ(c->desktop_cookie.size(), 348u);
  EXPECT_EQ(c->desktop_cookie, "os=pc; appver=3.1.17.204416; deviceId=" + s.text("netease_device_id") +
                                   "; osver=Microsoft-Windows-10-Professional-build-19045-64bit; clientSign=" +
                                   s.text("netease_client_sign") + "; channel=netease");
  // The text is compared byte for byte because it is sent as a string: keys in byte order, no
  // spaces, and requestId as a number.
  EXPECT_EQ(c->header_json, R"({"appver":"3.1.17.204416","clientSign":")" + s.text("netease_client_sign") +
                                R"(","deviceId":")" + s.text("netease_device_id") +
                                R"(","os":"pc","osver":"Microsoft-Windows-10-Professional-build-19045-64bit","requestId":0})");
}

TEST(Eapi, ClientVersionComesFromTheServicesSettings) {
  auto s = ServiceSettings::from_json_text(R"({"constants": {"netease_client_appver": "9.9.9.1"}})");
  ASSERT_TRUE(s) << s.error();
  auto c = netease::load_eapi_constants(*s);
  ASSERT_TRUE(c) << c.error();
  // One setting feeds both the cookie and the header, so the two cannot name different versions.
  EXPECT_TRUE(c->desktop_cookie.starts_with("os=pc; appver=9.9.9.1; deviceId=")) << c->desktop_cookie;
  EXPECT_TRUE(c->header_json.starts_with(R"({"appver":"9.9.9.1",)")) << c->header_json;
  // A version that would end the cookie pair or the header is refused, naming the setting.
  for (const char* bad : {R"("")", R"("3.1; os=x")", R"("3.1\r\nX: y")"}) {
    auto b = ServiceSettings::from_json_text(std::string(R"({"constants": {"netease_client_appver": )") + bad + "}}");
    // Reading the settings accepts these values; the refusal comes from load_eapi_constants, where
    // the cookie and the header are put together.
    ASSERT_TRUE(b) << bad;
    auto refused = netease::load_eapi_constants(*b);
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().find("netease_client_appver"), std::string::npos);
  }
}

TEST(Eapi, CookieCarriesTheTokenBeforeTheDesktopText) {
  NeteaseLoginToken t;
  t.music_u = "U";
  t.music_r_u = "R";
  t.csrf = "C";
  // MUSIC_R_U is left out for an ordinary path although the token has one. It is sent only in the
  // second case, to the refresh path, and there stands between the other two values.
  EXPECT_EQ(netease::netease_cookie(t, "/api/song/lyric/v1", "D"), "MUSIC_U=U; __csrf=C; D");
  EXPECT_EQ(netease::netease_cookie(t, "/api/login/token/refresh", "D"), "MUSIC_U=U; MUSIC_R_U=R; __csrf=C; D");
}

class EapiWire : public ::testing::Test {
 protected:
  // Must stay declared before client: members are initialised in declaration order, and client is
  // built from this fake's settings.
  NeteaseFake fake;
  std::shared_ptr<MusicClient> client = testing::make_client(fake.settings());
  const detail::Core& core() { return client->core(); }
};

TEST_F(EapiWire, RequestRoundTripsThroughTheFake) {
  fake.reply("/api/song/lyric/v1", json{{"code", 200}});
  // The caller passes its own e_r and header on purpose, to show below that neither value reaches
  // the service.
  auto r = netease::eapi_request<Code>(core(), "/api/song/lyric/v1", json{{"id", "1"}, {"e_r", true}, {"header", 1}}, nullptr);
  ASSERT_TRUE(r) << r.error().detail();
  EXPECT_EQ(r->code, 200u);
  EXPECT_TRUE(fake.errors().empty());

  auto calls = fake.calls("/api/song/lyric/v1");
  ASSERT_EQ(calls.size(), 1u);
  const auto& call = calls[0];
  EXPECT_EQ(call.request.method, "POST");
  EXPECT_EQ(call.request.path, "/eapi/song/lyric/v1");
  // Fixed members replace the caller's; the header travels as a string, keys in byte order.
  EXPECT_EQ(call.params, (json{{"e_r", false}, {"header", core().eapi.header_json}, {"id", "1"}}));
  const auto form = call.request.form();
  // The body has one form field, params; everything else travels encrypted inside it.
  ASSERT_EQ(form.size(), 1u);
  const auto settings = fake.settings();
  auto plain = test::decrypt_eapi_params(form.at("params"), settings);
  ASSERT_TRUE(plain);
  // Looks at the decrypted text itself, because the comparison of parsed values above cannot see
  // key order, spacing or the escaped quotes that mark the header as a string.
  EXPECT_TRUE(plain->starts_with("/api/song/lyric/v1" + settings.text("eapi_separator") +
                                 R"({"e_r":false,"header":"{\"appver\":)"))
      << *plain;

  // Without a token the cookie is the desktop text alone, with no empty MUSIC_U pair in front.
  EXPECT_EQ(call.request.headers.find("cookie"), core().eapi.desktop_cookie);
  EXPECT_EQ(call.request.headers.find("user-agent"),
            "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Safari/537.36 "
            "Chrome/91.0.4472.164 NeteaseMusicDesktop/3.0.18.203152");
  EXPECT_EQ(call.request.headers.find("user-agent")->size(), 144u);
  EXPECT_EQ(call.request.headers.find("content-type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(call.request.headers.find("referer"));
}

TEST_F(EapiWire, TokenGoesIntoTheCookie) {
  fake.reply("/api/cloudsearch/pc", json{{"code", 200}});
  NeteaseLoginToken t;
  t.music_u = "uu";
  // Set although it must not appear: the path is not the refresh path, so the expected cookie has
  // no MUSIC_R_U.
  t.music_r_u = "rr";
  t.csrf = "cc";
  ASSERT_TRUE(netease::eapi_request<Code>(core(), "/api/cloudsearch/pc", json::object(), &t));
  EXPECT_EQ(fake.calls()[0].request.headers.find("cookie"), "MUSIC_U=uu; __csrf=cc; " + core().eapi.desktop_cookie);
}

TEST_F(EapiWire, StatusIsNotExaminedButTheBodyMustDecode) {
  // Both the HTTP status and the code in the body say 500, and the request still succeeds. Judging
  // the code is left to the caller, who finds it in the result.
  fake.on("/api/a", [](const test::NeteaseCall&) { return test::FakeResponse::json(R"({"code":500})", 500); });
  auto ok = netease::eapi_request<Code>(core(), "/api/a", json::object(), nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->code, 500u);

  // The opposite case: status 200 does not help when the body is not JSON. The third handler shows
  // that a second value after the first also fails the decoding.
  fake.on("/api/b", [](const test::NeteaseCall&) { return test::FakeResponse::text(200, "<html>busy</html>", "text/html"); });
  auto html = netease::eapi_request<Code>(core(), "/api/b", json::object(), nullptr);
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().kind(), MusicClientError::Kind::Request);
  EXPECT_EQ(html.error().message(), "failed to connect to server");

  fake.on("/api/c", [](const test::NeteaseCall&) { return test::FakeResponse::json(R"({"code":200} {})"); });
  EXPECT_FALSE(netease::eapi_request<Code>(core(), "/api/c", json::object(), nullptr));
}

TEST_F(EapiWire, TokenWithLineBreakIsRefusedBeforeSending) {
  NeteaseLoginToken t;
  // The line break would end the Cookie header and send the rest as a header of its own. The
  // request fails with the ordinary connection message, and the empty list of the fake shows that
  // nothing was sent.
  t.music_u = "u\r\nX-Injected: 1";
  t.csrf = "c";
  auto r = netease::eapi_request<Code>(core(), "/api/a", json::object(), &t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to connect to server");
  EXPECT_TRUE(fake.upstream().requests().empty());
}

TEST(EapiTransport, SlowReplyAndRefusedConnectionBecomeRequestErrors) {
  NeteaseFake fake;
  fake.on("/api/slow", [](const test::NeteaseCall&) {
    auto r = test::FakeResponse::json(R"({"code":200})");
    r.delay = std::chrono::milliseconds(600);
    return r;
  });
  // Both limits are 200 ms, well below the 600 ms delay of the reply, so the call has to give up
  // first.
  auto client = testing::make_client(fake.settings(), {std::chrono::milliseconds(200), std::chrono::milliseconds(200)});
  auto slow = netease::eapi_request<Code>(client->core(), "/api/slow", json::object(), nullptr);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "failed to connect to server");

  ServiceSettings closed;
  // Nothing is expected to listen on port 1 of this machine, so the connection is refused at once.
  // The assertion matters: without the new endpoint the call would go to another address.
  ASSERT_TRUE(closed.set_endpoint("netease_api", "http://127.0.0.1:1"));
  // core() returns a reference into the client. The temporary client lives to the end of this
  // statement, which covers the call, and the result does not refer back to it.
  auto refused = netease::eapi_request<Code>(testing::make_client(closed)->core(), "/api/x", json::object(), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), MusicClientError::Kind::Request);
}

}  // namespace
}  // namespace qb::music
