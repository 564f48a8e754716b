/*
 * Runs the media proxy routes against scripted upstreams and checks what reaches each side. In the
 * server tests an upstream address is packed into the url parameter, the page request goes to a
 * local test server, and then both the page's reply and the request recorded by the upstream are
 * examined. The fake HTTP upstream and client cover complete exchanges, while the raw sockets
 * cover partial bodies, hang-ups and cut transfers, which a client that waits for the whole reply
 * could not observe. One test calls the Referer rule directly, without any server.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "quillbeat/common/text.hpp"
#include "quillbeat/test/fake_upstream.hpp"
#include "quillbeat/test/test_server.hpp"
#include "raw_socket.hpp"
#include "routes/media_proxy.hpp"

namespace qb::test {
namespace {

using server::MediaKind;

// The proxy must send exactly this text upstream, so a changed browser string in the proxy has to
// be changed here too.
constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

// The whole upstream address is encoded so that its own query stays inside the url parameter. Left
// raw, the "&guid=1" of "song.mp3?vkey=abc&guid=1" would be read as a second parameter of the
// proxy route.
std::string proxy_path(std::string_view route, std::string_view upstream_url) {
  return std::string(route) + "?url=" + text::url_encode_component(upstream_url);
}

// Gives the same pseudo-random bytes on each run, in a buffer that the upstream handler and the
// test share. With a varied pattern, a body cut or shifted at the wrong offset differs from the
// expected slice, which a constant fill would hide.
std::shared_ptr<const std::string> sample_bytes(std::size_t n) {
  auto data = std::make_shared<std::string>(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : *data) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat in very short cycles;
    // the lowest one merely alternates. The unsigned multiplication wraps at 32 bits by
    // definition.
    c = static_cast<char>(x >> 24);
  }
  return data;
}

// The generator returns a value on every call, so this body has no end of its own: a transfer of
// it stops only when one side disconnects. The delay spaces out the pieces of 4096 bytes.
FakeResponse endless_body(std::chrono::milliseconds delay) {
  FakeResponse r;
  r.headers.add("Content-Type", "audio/mpeg");
  r.next_chunk = [] { return std::optional<std::string>(std::string(4096, 'x')); };
  r.chunk_delay = delay;
  return r;
}

// No Connection header is sent, so under HTTP/1.1 the connection is persistent by default. The
// path goes into the request line as it is and must already be encoded.
std::string raw_get(const TestServer& server, std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
}

TEST(MediaProxy, RefusesAddressesThatAreNotHttp) {
  TestServer server;
  const char* cases[] = {
      "/api/audio",
      "/api/audio?url=",
      "/api/audio?other=http%3A%2F%2F127.0.0.1%2Fa",
      "/api/audio?url=ftp%3A%2F%2F127.0.0.1%2Fa.mp3",
      "/api/audio?url=HTTP%3A%2F%2F127.0.0.1%2Fa.mp3",
      "/api/audio?url=%20http%3A%2F%2F127.0.0.1%2Fa.mp3",
      "/api/cover?url=javascript%3Aalert(1)",
      "/api/cover?url=file%3A%2F%2F%2Fetc%2Fpasswd",
  };
  for (const char* path : cases) {
    SCOPED_TRACE(path);
    auto r = server.get(path);
    // The checks below dereference the reply, so a failed request has to end the test here.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "Invalid url");
    EXPECT_EQ(r->headers.find("content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(r->headers.find("access-control-allow-origin"));
  }
}

TEST(MediaProxy, PassesRangeRepliesThroughAndForwardsOnlyRange) {
  FakeUpstream upstream;
  // 3 << 20 is 3145728 bytes. For "bytes=100-" the expected Content-Range is therefore "bytes
  // 100-3145727/3145728" and the Content-Length 3145628.
  auto data = sample_bytes(3 << 20);
  upstream.on("GET", "/song.mp3", [data](const FakeRequest& req) { return FakeUpstream::ranged(req, data, "audio/mpeg"); });
  TestServer server;
  const std::string path = proxy_path("/api/audio", upstream.base_url() + "/song.mp3?vkey=abc&guid=1");

  // Of these page headers only Range may travel on. The cookie and the authorization belong to the
  // page's own session and must not reach a media host.
  http::Headers page;
  page.add("Range", "bytes=100-");
  page.add("Cookie", "MUSIC_U=secret");
  page.add("Authorization", "Bearer secret");
  page.add("Referer", "http://127.0.0.1/page");
  page.add("X-Extra", "1");
  auto r = server.get(path, page);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->headers.find("content-range"), "bytes 100-" + std::to_string(data->size() - 1) + "/" +
                                                  std::to_string(data->size()));
  EXPECT_EQ(r->headers.find("content-length"), std::to_string(data->size() - 100));
  EXPECT_EQ(r->headers.find("accept-ranges"), "bytes");
  EXPECT_EQ(r->headers.find("content-type"), "audio/mpeg");
  // The allowed origin is the server's own one and not a wildcard, so pages of other origins
  // cannot read the media bytes.
  EXPECT_EQ(r->headers.find("access-control-allow-origin"), server.state().own_origin);
  EXPECT_FALSE(r->headers.find("cache-control"));
  // Compared inside EXPECT_TRUE so that a mismatch prints a short note instead of megabytes of
  // binary data.
  EXPECT_TRUE(r->body == data->substr(100)) << "body differs";

  auto seen = upstream.last("/song.mp3");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "GET");
  EXPECT_EQ(seen->query, "vkey=abc&guid=1");
  EXPECT_EQ(seen->headers.find("range"), "bytes=100-");
  EXPECT_EQ(seen->headers.find("user-agent"), kBrowserUserAgent);
  EXPECT_EQ(seen->headers.find("referer"), "https://music.163.com/");
  EXPECT_FALSE(seen->headers.find("cookie"));
  EXPECT_FALSE(seen->headers.find("authorization"));
  EXPECT_FALSE(seen->headers.find("x-extra"));
  // Bytes pass through as they are: nothing asks the upstream to compress them.
  EXPECT_FALSE(seen->headers.find("accept-encoding"));

  // Without a Range the whole body comes back and no Range goes upstream.
  auto whole = server.get(path);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->headers.find("content-length"), std::to_string(data->size()));
  EXPECT_TRUE(whole->body == *data) << "body differs";
  // The last recorded request is now the second one, so this does not look at the ranged request
  // again.
  EXPECT_FALSE(upstream.last("/song.mp3")->headers.find("range"));
}

TEST(MediaProxy, UpstreamErrorStatusKeepsItsStatusAndOnlyTheCopiedHeaders) {
  FakeUpstream upstream;
  upstream.on("GET", "/gone.mp3", [](const FakeRequest&) {
    // Typed as audio, this 404 gets past the media type check, so its body and type are relayed.
    // The three headers added next must be dropped, Cache-Control included.
    FakeResponse r = FakeResponse::text(404, "no such file", "audio/mpeg");
    r.headers.add("Set-Cookie", "session=1");
    r.headers.add("X-Upstream", "1");
    r.headers.add("Cache-Control", "no-cache");
    return r;
  });
  upstream.on("GET", "/page.mp3", [](const FakeRequest&) {
    return FakeResponse::text(404, "<script>fetch('/api/logout')</script>", "text/html");
  });
  upstream.on("GET", "/denied.mp3", [](const FakeRequest&) { return FakeResponse::text(403, "denied"); });
  TestServer server;

  auto r = server.get(proxy_path("/api/audio", upstream.base_url() + "/gone.mp3"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "no such file");
  EXPECT_EQ(r->headers.find("content-type"), "audio/mpeg");
  EXPECT_FALSE(r->headers.find("set-cookie"));
  EXPECT_FALSE(r->headers.find("x-upstream"));
  EXPECT_FALSE(r->headers.find("cache-control"));

  // An error page is no media: its status stays, its body does not reach the page.
  for (const auto& [route, path, status] : {std::tuple{"/api/audio", "/page.mp3", 404}, {"/api/cover", "/denied.mp3", 403}}) {
    auto refused = server.get(proxy_path(route, upstream.base_url() + path));
    ASSERT_TRUE(refused);
    // An upstream error keeps its own code even when its body is replaced. A successful upstream
    // reply of a refused type becomes 502 instead, as the next test shows.
    EXPECT_EQ(refused->status, status) << route;
    EXPECT_EQ(refused->body, "Unsupported media type");
    EXPECT_EQ(refused->headers.find("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(refused->headers.find("x-content-type-options"), "nosniff");
  }
}

// An upstream page, script or SVG served from our origin would run as a page of ours (it could
// read the login status and change the settings): the media routes pass only what they are for.
TEST(MediaProxy, OnlyAudioAndRasterImagesPassThrough) {
  FakeUpstream upstream;
  // The body is a scripted SVG in every case, so only the declared type can decide the outcome.
  // The t parameter picks that type: absent means no Content-Type header, empty means a header
  // with an empty value.
  upstream.on_any([](const FakeRequest& req) {
    FakeResponse r;
    r.body = "<svg xmlns='http://www.w3.org/2000/svg' onload='fetch(\"/api/logout\")'/>";
    if (auto t = req.params.find("t"); t != req.params.end()) r.headers.add("Content-Type", t->second);
    return r;
  });
  TestServer server;
  struct Case {
    const char* type;  // nullptr: no Content-Type at all
    bool audio;
    bool cover;
  };
  // Types are matched without regard to case and without their parameters, so "IMAGE/GIF; x=1"
  // passes as a cover. A good prefix is not enough: "audio/mpeg, text/html" is refused by both
  // routes. A missing, empty or octet-stream type passes both, and SVG is refused although it is
  // an image type.
  const Case cases[] = {
      {"audio/mpeg", true, false},      {"audio/mp4; codecs=mp4a.40.2", true, false},
      {"AUDIO/FLAC", true, false},      {"audio/x-m4a", true, false},
      {"video/mp4", true, false},       {"application/ogg", true, false},
      {"application/octet-stream", true, true}, {nullptr, true, true},
      {"", true, true},                 {"image/jpeg", false, true},
      {"image/png", false, true},       {"image/webp", false, true},
      {"IMAGE/GIF; x=1", false, true},  {"image/svg+xml", false, false},
      {"text/html", false, false},      {"text/html; charset=utf-8", false, false},
      {"application/xhtml+xml", false, false}, {"text/xml", false, false},
      {"application/json", false, false}, {"text/javascript", false, false},
      {"text/plain", false, false},     {"audio/mpeg, text/html", false, false},
      {"multipart/x-mixed-replace; boundary=x", false, false},
  };
  for (const Case& c : cases) {
    std::string address = upstream.base_url() + "/m";
    // The type is encoded here for the upstream's query, and proxy_path encodes the whole address
    // once more for the proxy's query. A null type adds no parameter, while "" adds "?t=".
    if (c.type) address += "?t=" + text::url_encode_component(c.type);
    for (const auto& [route, pass] : {std::pair{"/api/audio", c.audio}, std::pair{"/api/cover", c.cover}}) {
      const std::string what = std::string(route) + " " + (c.type ? c.type : "(none)");
      auto r = server.get(proxy_path(route, address));
      ASSERT_TRUE(r) << what;
      // Both protective headers are expected on relayed and on refused replies. They keep a
      // browser from guessing a more active type and from running the body as a page of this
      // origin.
      EXPECT_EQ(r->headers.find("x-content-type-options"), "nosniff") << what;
      EXPECT_EQ(r->headers.find("content-security-policy"), "sandbox") << what;
      if (pass) {
        EXPECT_EQ(r->status, 200) << what;
        EXPECT_NE(r->body.find("<svg"), std::string::npos) << what;
        // Null and "" both count as untyped, and such a reply is labelled
        // application/octet-stream. A given type comes back unchanged, with its letter case and
        // parameters.
        const bool typed = c.type && *c.type;
        EXPECT_EQ(r->headers.find("content-type"), typed ? c.type : "application/octet-stream") << what;
      } else {
        EXPECT_EQ(r->status, 502) << what;
        EXPECT_EQ(r->body, "Unsupported media type") << what;
        EXPECT_EQ(r->headers.find("content-type"), "text/plain; charset=utf-8") << what;
        EXPECT_FALSE(r->headers.find("access-control-allow-origin")) << what;
      }
    }
  }
  EXPECT_TRUE(server.get("/api/app/version")->status == 200);
}

// The same picture is asked for through both routes, so any difference in Referer or caching comes
// from the route and not from the address.
TEST(MediaProxy, CoverAlwaysNamesNeteaseAndIsCacheable) {
  FakeUpstream upstream;
  upstream.on("GET", "/pic.jpg", [](const FakeRequest&) { return FakeResponse::text(200, "jpeg", "image/jpeg"); });
  // Let the fake's own host count as a QQ host, so both rules meet the same address.
  ServiceSettings settings;
  ASSERT_TRUE(settings.set_constant("qq_domain", std::string("127.0.0.1")));
  TestServer server(settings);
  const std::string url = upstream.base_url() + "/pic.jpg";

  auto cover = server.get(proxy_path("/api/cover", url));
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->status, 200);
  EXPECT_EQ(cover->body, "jpeg");
  // A cover may be kept for 86400 seconds, which is one day. The same address through the audio
  // route carries no Cache-Control.
  EXPECT_EQ(cover->headers.find("cache-control"), "public, max-age=86400");
  EXPECT_EQ(cover->headers.find("access-control-allow-origin"), server.state().own_origin);
  // Has to be read before the audio request below, which goes to the same path and becomes the
  // last one recorded.
  EXPECT_EQ(upstream.last("/pic.jpg")->headers.find("referer"), "https://music.163.com/");

  auto audio = server.get(proxy_path("/api/audio", url));
  ASSERT_TRUE(audio);
  EXPECT_FALSE(audio->headers.find("cache-control"));
  EXPECT_EQ(upstream.last("/pic.jpg")->headers.find("referer"), "https://y.qq.com/");
}

TEST(MediaProxy, RefererFollowsTheAudioHost) {
  const ServiceSettings settings;
  const std::string qq = "https://y.qq.com/", netease = "https://music.163.com/";
  // For audio the QQ text is looked for in the host alone, at any position and in any case:
  // "notqq.com.example.org" counts as QQ, "?from=qq.com" in the query does not. An address without
  // a readable host falls back to NetEase, and covers name NetEase whatever the host is.
  struct Case {
    const char* url;
    MediaKind kind;
    std::string referer;
  } cases[] = {
      {"https://ws.stream.qqmusic.qq.com/C400x.m4a?vkey=1", MediaKind::Audio, qq},
      {"http://isure.stream.qqmusic.qq.com/x.flac", MediaKind::Audio, qq},
      {"https://WS.STREAM.QQMUSIC.QQ.COM/x.m4a", MediaKind::Audio, qq},
      {"https://y.qpic.cn/music_cover/a.jpg", MediaKind::Audio, qq},
      {"http://notqq.com.example.org/a.mp3", MediaKind::Audio, qq},
      {"https://m701.music.126.net/a.mp3", MediaKind::Audio, netease},
      {"https://music.126.net/a.mp3?from=qq.com", MediaKind::Audio, netease},
      {"http://", MediaKind::Audio, netease},
      {"http://[bad/a.mp3", MediaKind::Audio, netease},
      {"http://a b/c.mp3", MediaKind::Audio, netease},
      {"https://y.qpic.cn/music_cover/a.jpg", MediaKind::Cover, netease},
      {"https://ws.stream.qqmusic.qq.com/x.m4a", MediaKind::Cover, netease},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(server::media_referer(settings, c.url, c.kind), c.referer);
  }

  // The Referer is the configured web endpoint plus a slash, so moving the endpoint moves the
  // header. Which hosts count as QQ does not depend on the endpoint.
  ServiceSettings moved;
  ASSERT_TRUE(moved.set_endpoint("qq_web", "http://127.0.0.1:9"));
  ASSERT_TRUE(moved.set_endpoint("netease_web", "http://127.0.0.1:8"));
  EXPECT_EQ(server::media_referer(moved, "https://ws.stream.qqmusic.qq.com/x", MediaKind::Audio), "http://127.0.0.1:9/");
  EXPECT_EQ(server::media_referer(moved, "https://music.126.net/x", MediaKind::Audio), "http://127.0.0.1:8/");
}

TEST(MediaProxy, FailureWithoutResponseIs502WithoutTheQuery) {
  FakeUpstream upstream;
  upstream.on("GET", "/to-ftp", [](const FakeRequest&) {
    return FakeResponse::redirect("ftp://127.0.0.1/x.mp3?token=SECRET2");
  });
  // Redirects to itself without end, so the request can finish only by giving up.
  upstream.on("GET", "/loop", [](const FakeRequest&) { return FakeResponse::redirect("/loop?token=SECRET3"); });
  upstream.on("GET", "/drop", [](const FakeRequest&) {
    FakeResponse r;
    r.drop_connection = true;
    return r;
  });
  TestServer server;
  const std::string cases[] = {
      "http://",
      "http://127.0.0.1:1/a.mp3?token=SECRET1",
      upstream.base_url() + "/to-ftp?token=SECRET4",
      upstream.base_url() + "/loop?token=SECRET5",
      upstream.base_url() + "/drop?token=SECRET6",
  };
  for (const auto& url : cases) {
    SCOPED_TRACE(url);
    auto r = server.get(proxy_path("/api/audio", url));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 502);
    EXPECT_FALSE(r->body.empty());
    EXPECT_EQ(r->body.find("SECRET"), std::string::npos) << r->body;
    EXPECT_EQ(r->body.find("token"), std::string::npos) << r->body;
    EXPECT_EQ(r->headers.find("content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(r->headers.find("access-control-allow-origin"));
  }
  // The ftp redirect was never followed.
  EXPECT_EQ(upstream.count("/to-ftp"), 1u);
}

TEST(MediaProxy, HeadFetchesWithGetAndStopsTheUpstream) {
  FakeUpstream upstream;
  // Registered for any method, so a forwarded HEAD would be answered as well and would show up in
  // the method check below.
  upstream.on("*", "/live.mp3", [](const FakeRequest&) { return endless_body(std::chrono::milliseconds(5)); });
  TestServer server;
  auto r = server.request("HEAD", proxy_path("/api/audio", upstream.base_url() + "/live.mp3"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.find("content-type"), "audio/mpeg");
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(upstream.last("/live.mp3")->method, "GET");
  // The body never ends by itself, so a disconnect seen here means that the proxy broke off the
  // transfer once the page had its headers.
  EXPECT_TRUE(upstream.wait_for_disconnects(1, std::chrono::seconds(10)));
}

TEST(MediaProxy, PageHangingUpStopsAStreamingUpstream) {
  FakeUpstream upstream;
  upstream.on("GET", "/live.mp3", [](const FakeRequest&) { return endless_body(std::chrono::milliseconds(20)); });
  TestServer server;
  // A raw client is needed because it can look at a reply that is still arriving and then hang up
  // in the middle of it.
  RawClient page(server.port());
  ASSERT_TRUE(page.send(raw_get(server, proxy_path("/api/audio", upstream.base_url() + "/live.mp3"))));
  // Waits for more than 8192 bytes past the start of the blank line, roughly two upstream pieces.
  // The body is then known to be streaming when the page hangs up.
  ASSERT_TRUE(page.read_until([](const std::string& d) {
    auto end = d.find("\r\n\r\n");
    return end != std::string::npos && d.size() > end + 8192;
  }));
  EXPECT_TRUE(page.data.starts_with("HTTP/1.1 200"));
  // The endless upstream body has no known length, so the proxy has to frame it in chunks.
  EXPECT_NE(page.data.find("Transfer-Encoding: chunked"), std::string::npos);
  page.close();
  EXPECT_TRUE(upstream.wait_for_disconnects(1, std::chrono::seconds(10)));
}

TEST(MediaProxy, PageHangingUpDropsASilentUpstream) {
  // The upstream promises a long body, sends a little and then nothing: only the periodic
  // check of the page connection can end this transfer. One piece is written straight from
  // the reading thread, several go through the writer thread; both must notice.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 1000000\r\n\r\n";
  // Both replies end in "56789" and stay far below the promised length: 10 and 100010 bytes of
  // 1000000.
  const std::vector<std::string> replies[] = {
      {head + "0123456789"},
      {head + "01234", std::string(100'000, 'x'), "56789"},
  };
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply.size());
    // With false the upstream keeps its connection open after the last piece. It is declared
    // before the server and therefore destroyed after it.
    RawUpstream upstream(reply, false);
    TestServer server;
    RawClient page(server.port());
    ASSERT_TRUE(page.send(raw_get(server, proxy_path("/api/audio", upstream.base_url() + "/a.mp3"))));
    // Everything the upstream sends has arrived once these digits are seen. The hang-up then falls
    // into the silence, where no further write could reveal the closed page connection.
    ASSERT_TRUE(page.read_until([](const std::string& d) { return d.ends_with("56789"); }));
    EXPECT_NE(page.data.find("Content-Length: 1000000"), std::string::npos);
    page.close();
    EXPECT_TRUE(upstream.wait_for_hang_up(std::chrono::seconds(10)));
  }
}

TEST(MediaProxy, UpstreamCutMidBodyEndsThePageConnection) {
  // Each body is incomplete by its own framing: the chunked ones lack the final zero chunk, the
  // other delivers 5 of 100 bytes.
  const std::vector<std::string> replies[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 100\r\n\r\nhello"},
      // Several pieces: the writer thread is running when the upstream goes away.
      {"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       "3\r\nabc\r\n", "3\r\ndef\r\n"},
  };
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply.front());
    RawUpstream upstream(reply, true);
    TestServer server;
    RawClient page(server.port());
    ASSERT_TRUE(page.send(raw_get(server, proxy_path("/api/audio", upstream.base_url() + "/a.mp3"))));
    // A keep-alive request: only a closed connection tells the page the body is incomplete.
    EXPECT_TRUE(page.read_to_close(std::chrono::seconds(10)));
    // The status line has already gone out when the upstream breaks off, so the failure can no
    // longer be reported as a 502.
    EXPECT_TRUE(page.data.starts_with("HTTP/1.1 200"));
    EXPECT_NE(page.data.find("hello"), std::string::npos);
    // A final zero chunk would mark the cut body as complete, and the page would take a truncated
    // song for a whole one.
    EXPECT_FALSE(page.data.ends_with("0\r\n\r\n"));
  }
}

}  // namespace
}  // namespace qb::test
