// Request assembly without the network: headers, Cookie header per encryption kind, bodies
// decrypted with the fake's decoders, and the refusals before sending.

#include <gtest/gtest.h>


#include "netease_account_client/api_client.hpp"
#include "netease_account_client/routes.hpp"
#include "quillbeat/common/text.hpp"
#include "quillbeat/test/netease_fake.hpp"
#include "quillbeat/test/temp_dir.hpp"

namespace qb::account {
namespace {

using nlohmann::json;

// Splits a form body at "&" and decodes both sides of each field. The last field has no "&", so
// substr takes the rest and body becomes empty, which ends the loop. A repeated name keeps its
// last value. A field without "=" ends up as both name and value, because npos + 1 wraps to 0.
std::map<std::string, std::string> form_of(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    auto amp = body.find('&');
    auto field = body.substr(0, amp);
    auto eq = field.find('=');
    out[*text::percent_decode(field.substr(0, eq), true)] = *text::percent_decode(field.substr(eq + 1), true);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
  }
  return out;
}

// "D" in the shape stands for one ASCII digit; every other character for itself.
bool digits_shape(std::string_view text, std::string_view shape) {
  // Equal lengths are needed before the loop, which uses one index for both texts.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (shape[i] == 'D' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return false;
  }
  return true;
}

// Returns the names in sending order with repeats kept, which a lookup by name could not show.
std::vector<std::string> header_names(const http::Request& r) {
  std::vector<std::string> out;
  for (const auto& [k, v] : r.headers.items) out.push_back(k);
  return out;
}

// Fixture for tests that turn an ApiRequest into an HTTP request and look inside it. client_with
// supplies a client with chosen cookies, and the two params helpers undo the encryption so that
// tests compare plain JSON. gtest builds a new fixture for each test, so cookie files do not leak
// between them.
class RequestTest : public ::testing::Test {
 protected:
  RequestTest() {
    auto s = std::make_shared<ServiceSettings>();
    // The test public key replaces the default so that the fake's decoder can recover the random
    // key of each weapi request. EXPECT is used because ASSERT returns from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(s->set_constant("weapi_public_key", std::string(test::kTestWeapiPublicKeySpki)));
    settings = s;
  }

  ApiClient client_with(std::string_view cookie_text) {
    dir.write(".cookie", cookie_text);
    return ApiClientBuilder(dir / ".cookie", settings).build();
  }

  // Decrypts a weapi body back to its JSON. If decryption fails, "null" is parsed instead, so the
  // helper records the failure without dereferencing an empty optional.
  json weapi_params(const http::Request& r) {
    auto f = form_of(*r.body);
    auto plain = test::decrypt_weapi(f.at("params"), f.at("encSecKey"), *settings);
    EXPECT_TRUE(plain);
    return json::parse(plain.value_or("null"));
  }

  // The plain text is path, separator, JSON, separator, digest. Cutting between the first and the
  // last separator keeps the JSON whole even if it contains the separator itself. With path
  // "/api/x" and a 13 character separator, a is 6 and the JSON starts at 19.
  json eapi_params(const http::Request& r, std::string_view path) {
    auto plain = test::decrypt_eapi_params(form_of(*r.body).at("params"), *settings);
    EXPECT_TRUE(plain);
    std::string text = plain.value_or("");
    const std::string sep = settings->text("eapi_separator");
    EXPECT_TRUE(text.starts_with(std::string(path) + sep));
    auto a = text.find(sep), b = text.rfind(sep);
    return json::parse(text.substr(a + sep.size(), b - a - sep.size()));
  }

  // The route must exist in the table, since the result is dereferenced unchecked.
  std::string web(std::string_view route) { return *api_route(route, *settings); }

  test::TempDir dir;
  std::shared_ptr<const ServiceSettings> settings;
};

TEST(RequestBuilder, ParameterOperations) {
  auto b = ApiRequestBuilder::post("https://music.163.com/api/x");
  EXPECT_EQ(b.request().method, "POST");
  EXPECT_EQ(b.request().crypto, CryptoKind::Weapi);
  EXPECT_EQ(b.request().user_agent, 0);
  EXPECT_FALSE(b.request().params);
  // Merging works key by key and the later value wins, so b becomes 2. An array or null has no
  // keys to merge and leaves the parameters as they were.
  b.merge(json{{"a", 1}, {"b", 1}}).merge(json{{"b", 2}}).merge(json::array({1})).merge(nullptr);
  EXPECT_EQ(*b.request().params, (json{{"a", 1}, {"b", 2}}));
  // set_data replaces everything gathered so far, including the c inserted just before it.
  b.insert("c", "x").set_data(json{{"only", true}});
  EXPECT_EQ(*b.request().params, (json{{"only", true}}));
  b.add_cookie("os", "ios").add_cookie("os", "pc").set_api_url("/api/x").set_real_ip("1.2.3.4");
  // build consumes the builder, hence the move; b must not be used after this.
  auto r = std::move(b).build();
  EXPECT_EQ(r.cookies->at("os"), "pc");
  EXPECT_EQ(r.api_url, "/api/x");
  EXPECT_EQ(r.real_ip, "1.2.3.4");
  // insert on a builder without parameters creates the object first.
  auto fresh = ApiRequestBuilder::post("u").insert("k", 1).build();
  EXPECT_EQ(*fresh.params, (json{{"k", 1}}));
}

TEST(RequestBuilder, UserAgentTable) {
  // The expected lengths catch an accidental change to a string without repeating the whole table
  // here.
  const std::size_t lengths[] = {129, 129, 78, 115, 145, 139, 104};
  for (UserAgentKind k = 0; k < kUserAgentKinds; ++k) EXPECT_EQ(user_agent(k).size(), lengths[k]) << int(k);
  EXPECT_EQ(user_agent(0), user_agent(1));
  EXPECT_NE(user_agent(0).find("Edge/13"), std::string_view::npos);
  // A kind beyond the table falls back to entry 0 instead of reading out of range.
  EXPECT_EQ(user_agent(200), user_agent(0));
}

TEST_F(RequestTest, HeadersInOrderWithRefererOnEveryNeteaseHost) {
  auto c = client_with("");
  // The api path is set below because eapi requests are refused without one.
  for (const char* route : {"login_status", "mv_first", "song_url_v1"}) {
    auto req = ApiRequestBuilder::post(web(route)).set_api_url("/api/x").set_crypto(CryptoKind::Eapi).build();
    auto r = c.to_http_request(req);
    ASSERT_TRUE(r) << route;
    EXPECT_EQ(header_names(*r), (std::vector<std::string>{"User-Agent", "Content-Type", "Referer", "Cookie"}));
    // Lookup ignores case: the header was added as "Referer" and is found as "referer".
    EXPECT_EQ(r->headers.find("referer"), "https://music.163.com") << route;
    EXPECT_EQ(r->headers.find("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r->headers.find("user-agent"), user_agent(0));
  }
  // The Referer depends on the target host, so a foreign address must not get it.
  auto other = c.to_http_request(ApiRequestBuilder::post("https://example.com/api/x").build());
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->headers.find("referer"));
}

TEST_F(RequestTest, RealIpHeaderOnlyWhenSetAndSafe) {
  auto c = client_with("");
  auto without = c.to_http_request(ApiRequestBuilder::post(web("like")).build());
  EXPECT_TRUE(without->headers.all("x-real-ip").empty());
  auto with = c.to_http_request(ApiRequestBuilder::post(web("like")).set_real_ip("203.0.113.7").build());
  ASSERT_EQ(with->headers.all("x-real-ip").size(), 1u);
  // Index 3 is the place right after User-Agent, Content-Type and Referer.
  EXPECT_EQ(header_names(*with)[3], "X-Real-IP");
  // A line break in the value would begin a header of its own. The whole request is refused here,
  // whereas an unsafe cookie pair is only left out.
  auto bad = c.to_http_request(ApiRequestBuilder::post(web("like")).set_real_ip("1.2.3.4\r\nX-Evil: 1").build());
  EXPECT_EQ(bad.error(), ApiErr::HttpErr);
}

TEST_F(RequestTest, WeapiCookieHeaderAndCsrfToken) {
  {
    auto c = client_with("");
    auto r = c.to_http_request(
        ApiRequestBuilder::post(web("artist_songs")).add_cookie("os", "pc").insert("csrf_token", "caller").build());
    // The call's own cookies are appended to the jar's text with "; " in front, even when that
    // text is empty. The leading separator is therefore expected output.
    EXPECT_EQ(r->headers.find("cookie"), "; os=pc");
    // The token always comes from the jar's __csrf cookie. The caller's value is overwritten, here
    // with an empty string because the jar has none.
    EXPECT_EQ(weapi_params(*r), (json{{"csrf_token", ""}}));
    EXPECT_EQ(r->url, "https://music.163.com/weapi/v1/artist/songs");
  }
  {
    auto c = client_with("MUSIC_U=u1; __csrf=c1");
    EXPECT_EQ(c.cookie("__csrf", c.base_url()), "c1");
    auto r = c.to_http_request(ApiRequestBuilder::post(web("artist_songs"))
                                   .add_cookie("os", "pc")
                                   .add_cookie("appver", "1.0")
                                   .set_data(json{{"csrf_token", "caller"}, {"id", 5}})
                                   .build());
    // Jar cookies come first in stored order, then the call's own sorted by name: appver precedes
    // os although os was added first.
    EXPECT_EQ(r->headers.find("cookie"), "MUSIC_U=u1; __csrf=c1; appver=1.0; os=pc");
    EXPECT_EQ(weapi_params(*r), (json{{"csrf_token", "c1"}, {"id", 5}}));
    // Without own cookies no separator is added, so the header is just the jar's text.
    auto plain = c.to_http_request(ApiRequestBuilder::post(web("login_status")).build());
    EXPECT_EQ(plain->headers.find("cookie"), "MUSIC_U=u1; __csrf=c1");
  }
}

TEST_F(RequestTest, EapiCookieHeaderAndParamsHeader) {
  // Splits a Cookie header at "; ". For "a=1; b=2" the first end is 3 and the next start is 5. The
  // loop condition includes start == size so that a trailing separator yields one last empty
  // piece.
  auto parse_cookie = [](std::string_view header) {
    std::map<std::string, std::string> m;
    std::size_t start = 0;
    while (start <= header.size()) {
      auto end = header.find("; ", start);
      auto piece = header.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      auto eq = piece.find('=');
      m[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
      if (end == std::string_view::npos) break;
      start = end + 2;
    }
    return m;
  };
  // Both jar states below go through the same request, so differences in the result come from the
  // cookie file alone.
  const auto build = [&](ApiClient& c) {
    return c.to_http_request(ApiRequestBuilder::post(web("song_url_v1"))
                                 .set_crypto(CryptoKind::Eapi)
                                 .add_cookie("os", "pc")
                                 .set_api_url("/api/song/enhance/player/url/v1")
                                 .set_data(json{{"ids", "[1]"}})
                                 .build());
  };
  {
    auto c = client_with("");
    auto r = build(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, web("song_url_v1"));
    auto cookie = parse_cookie(*r->headers.find("cookie"));
    auto header = eapi_params(*r, "/api/song/enhance/player/url/v1").at("header");
    // The same fields travel twice, in the Cookie header and in the "header" object inside the
    // encrypted parameters, so both copies go through the same checks.
    for (const auto& m : {json(cookie), header}) {
      EXPECT_EQ(m.at("os"), "pc");
      // Login cookies the jar lacks are left out entirely, unlike __csrf, which is sent as an
      // empty string.
      EXPECT_FALSE(m.contains("MUSIC_U"));
      EXPECT_FALSE(m.contains("MUSIC_A"));
      EXPECT_EQ(m.at("osver"), "undefined");
      EXPECT_EQ(m.at("resolution"), "1920x1080");
      EXPECT_EQ(m.at("__csrf"), "");
      EXPECT_EQ(m.at("appver").get<std::string>().size(), 5u);
      EXPECT_EQ(m.at("versioncode").get<std::string>().size(), 3u);
      EXPECT_TRUE(digits_shape(m.at("requestId").get<std::string>(), "DDDDDDDDDDDDD_DDDD"));
      EXPECT_TRUE(digits_shape(m.at("buildver").get<std::string>(), "DDDDDDDDDD"));
    }
  }
  {
    // For eapi the header is assembled from known fields rather than copied from the jar: deviceId
    // is carried over and "unrelated" is not.
    auto c = client_with("MUSIC_U=u1; __csrf=c1; os=osx; deviceId=dev; unrelated=1");
    auto r = build(c);
    auto cookie = parse_cookie(*r->headers.find("cookie"));
    auto params = eapi_params(*r, "/api/song/enhance/player/url/v1");
    EXPECT_EQ(params.at("ids"), "[1]");
    for (const auto& m : {json(cookie), params.at("header")}) {
      EXPECT_EQ(m.at("MUSIC_U"), "u1");
      EXPECT_EQ(m.at("__csrf"), "c1");
      EXPECT_EQ(m.at("deviceId"), "dev");
      EXPECT_EQ(m.at("os"), "pc");  // the call's own cookie wins over the jar's
      EXPECT_FALSE(m.contains("unrelated"));
    }
  }
}

TEST_F(RequestTest, LinuxapiForwardsTheOriginalAddress) {
  auto c = client_with("MUSIC_U=u1");
  auto r = c.to_http_request(ApiRequestBuilder::post(web("like"))
                                 .set_crypto(CryptoKind::Linuxapi)
                                 .add_cookie("os", "pc")
                                 .set_data(json{{"trackId", 7}})
                                 .build());
  ASSERT_TRUE(r);
  // The request goes to one fixed address; the real target travels inside the encrypted body, as
  // checked below.
  EXPECT_EQ(r->url, "https://music.163.com/api/linux/forward");
  EXPECT_EQ(r->headers.find("cookie"), "MUSIC_U=u1");  // own cookies are not sent
  auto plain = test::decrypt_linuxapi(form_of(*r->body).at("eparams"), *settings);
  // The whole object is compared, so this also shows that no csrf_token is added to linuxapi
  // parameters. JSON comparison ignores key order.
  EXPECT_EQ(json::parse(*plain),
            (json{{"method", "POST"}, {"params", {{"trackId", 7}}}, {"url", "https://music.163.com/api/radio/like"}}));
  auto empty = client_with("");
  auto r2 = empty.to_http_request(ApiRequestBuilder::post(web("like")).set_crypto(CryptoKind::Linuxapi).build());
  // Comparing with "" succeeds only if the header is present, so an empty jar still sends a Cookie
  // header with no content.
  EXPECT_EQ(r2->headers.find("cookie"), "");
}

TEST_F(RequestTest, RefusalsBeforeSending) {
  auto c = client_with("");
  EXPECT_EQ(c.to_http_request(ApiRequestBuilder::post(web("comment_new")).set_crypto(CryptoKind::Eapi).build()).error(),
            ApiErr::HttpErr);  // eapi without its digest path
  // set_data accepts any JSON, so the check that parameters form an object happens when the HTTP
  // request is assembled.
  EXPECT_EQ(c.to_http_request(ApiRequestBuilder::post(web("login_status")).set_data(json::array()).build()).error(),
            ApiErr::HttpErr);
  EXPECT_EQ(c.to_http_request(ApiRequestBuilder::post(web("login_qr_create")).build()).error(), ApiErr::ParseUrlErr);
  EXPECT_EQ(c.to_http_request(ApiRequestBuilder::post("not an address").build()).error(), ApiErr::ParseUrlErr);
  // Unsafe own cookie pairs are dropped; the rest still goes.
  auto r = c.to_http_request(ApiRequestBuilder::post(web("login_status"))
                                 .add_cookie("os", "pc\r\nX-Evil: 1")
                                 .add_cookie("a;b", "1")
                                 .add_cookie("v", "x;y=z")
                                 .add_cookie("ok", "1")
                                 .build());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers.find("cookie"), "; ok=1");
}

TEST_F(RequestTest, TextThatIsNotUtf8IsStillSent) {
  auto c = client_with("");
  auto r = c.to_http_request(ApiRequestBuilder::post(web("cloudsearch")).insert("s", std::string("\xff\xfe")).build());
  ASSERT_TRUE(r);
  // Each of the two invalid bytes becomes U+FFFD, which is EF BF BD in UTF-8, so two bytes turn
  // into six. By default the JSON library throws when it serializes invalid UTF-8, so replacement
  // has to be asked for.
  EXPECT_EQ(weapi_params(*r).at("s"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(RequestTest, CookieFileReading) {
  struct Case {
    std::string file;
    // No value means that the file yields no cookies at all, which differs from an empty header
    // text.
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"MUSIC_U=u1; __csrf=c1", "MUSIC_U=u1; __csrf=c1"},
      {"a=1;b=2", "a=1"},                     // one piece: the second pair is an attribute
      {"MUSIC_U=u1\n", "MUSIC_U=u1"},         // a line end left by another writer
      {"a=1; b=x\ny; c=3", "a=1; c=3"},       // a broken piece is dropped, the rest kept
      {"a=1; a=2", "a=2"},                    // a later duplicate replaces the earlier value
      {std::string("a=\xff\xfe"), std::nullopt},  // not UTF-8: no cookies
  };
  for (const auto& c : cases) EXPECT_EQ(client_with(c.file).cookie_header("https://music.163.com/"), c.header) << c.file;
  // Neither the file nor its directory exists, yet a client is still built and simply has no
  // cookies.
  auto none = ApiClientBuilder(dir / "missing" / ".cookie", settings).build();
  EXPECT_FALSE(none.cookie_header(none.base_url()));
  // Host cookies of the web origin, path "/": not sent to the interface hosts.
  auto c = client_with("MUSIC_U=u1");
  // Path "/" covers every path on the host, so the address needs only the same host to match.
  EXPECT_TRUE(c.cookie("MUSIC_U", "https://music.163.com/weapi/x"));
  EXPECT_FALSE(c.cookie("MUSIC_U", "https://interface3.music.163.com/"));
}

}  // namespace
}  // namespace qb::account
