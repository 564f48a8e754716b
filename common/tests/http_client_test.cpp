/*
 * Runs the HTTP client against an in-process fake server and checks both what arrives there and
 * what the caller gets back. Each test registers its routes first, then sends requests to the
 * server's base URL. Whole replies come back through send, while stream hands pieces to callbacks
 * that can end the transfer. Failures arrive as error values whose kind tells a bad request, a
 * timeout, an oversized body and a caller's stop apart.
 */
#include "quillbeat/common/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "quillbeat/test/fake_upstream.hpp"

namespace qb::http {
namespace {

using test::FakeRequest;
using test::FakeResponse;
using test::FakeUpstream;

// The total timeout of five seconds bounds a hung test; tests about timing override it.
ClientOptions quick() {
  ClientOptions o;
  o.user_agent = "QuillbeatTest/1";
  o.connect_timeout = std::chrono::seconds(2);
  o.timeout = std::chrono::seconds(5);
  return o;
}

TEST(HttpClient, SendsMethodHeadersBodyAndReadsTheFinalResponse) {
  FakeUpstream up;
  // The route is matched without its query, so the request to /echo?x=1 below lands here.
  up.on("POST", "/echo", [](const FakeRequest& r) {
    FakeResponse res = FakeResponse::text(201, "got " + r.body);
    res.headers.add("Set-Cookie", "a=1");
    res.headers.add("Set-Cookie", "b=2");
    return res;
  });
  up.on("GET", "/moved", [](const FakeRequest&) { return FakeResponse::redirect("/final"); });
  up.on("GET", "/final", [](const FakeRequest&) { return FakeResponse::text(200, "here"); });
  Client client(quick());

  Request req;
  req.method = "POST";
  req.url = up.base_url() + "/echo?x=1";
  req.headers.add("X-Test", "yes");
  req.body = "payload";
  auto r = client.send(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "got payload");
  // Repeated headers stay separate entries and names match in any case; folding the two cookies
  // into one value would give a count of 1.
  EXPECT_EQ(r->headers.all("set-cookie").size(), 2u);
  auto seen = up.last("/echo");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->headers.find("x-test"), "yes");
  EXPECT_EQ(seen->headers.find("user-agent"), "QuillbeatTest/1");
  // The client must not announce an Expect header, which would ask the server for an interim reply
  // before the body is sent.
  EXPECT_FALSE(seen->headers.find("expect"));

  // A fresh Request drops the POST method, header and body, so the redirect is followed from the
  // GET route.
  req = Request{};
  req.url = up.base_url() + "/moved";
  r = client.send(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "here");
  EXPECT_FALSE(r->headers.find("location")) << "headers are the final response's only";
}

TEST(HttpClient, RefusesUnsafeHeadersSchemesAndRedirectsToOtherProtocols) {
  FakeUpstream up;
  up.on("GET", "/to-file", [](const FakeRequest&) { return FakeResponse::redirect("file:///etc/passwd"); });
  Client client(quick());
  // The explicit length of 3 keeps the NUL inside the last string; built from a plain literal it
  // would end after "a" and be a valid header.
  for (std::string bad : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    Request req;
    req.url = up.base_url() + "/x";
    req.headers.add("Cookie", bad);
    auto r = client.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::InvalidRequest);
  }
  // An empty request log proves that the headers were refused before anything was sent, not after
  // the server answered.
  EXPECT_TRUE(up.requests().empty());

  Request ftp;
  ftp.url = "ftp://127.0.0.1/x";
  EXPECT_FALSE(client.send(ftp));
  Request redirect;
  // The query holds a marker that must not turn up in the error text, since such messages may end
  // up in logs.
  redirect.url = up.base_url() + "/to-file?secret=token123";
  auto r = client.send(redirect);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("token123"), std::string::npos) << r.error().message;
}

TEST(HttpClient, TimeOutsAndTooLargeBodiesAreErrors) {
  FakeUpstream up;
  up.on("GET", "/slow", [](const FakeRequest&) {
    FakeResponse r = FakeResponse::text(200, "late");
    r.delay = std::chrono::milliseconds(1500);
    return r;
  });
  up.on("GET", "/big", [](const FakeRequest&) { return FakeResponse::text(200, std::string(2000, 'x')); });
  auto options = quick();
  // The 300 ms limit is well under the route's 1500 ms delay. Both limits sit on one client, so
  // the 2000-byte reply must arrive within that time to fail by size and not by timeout.
  options.timeout = std::chrono::milliseconds(300);
  options.max_body_bytes = 1000;
  Client client(options);
  Request req;
  req.url = up.base_url() + "/slow";
  auto r = client.send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Timeout);
  req.url = up.base_url() + "/big";
  r = client.send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::TooLarge);
}

TEST(HttpClient, AReplyOverItsRequestsLimitStopsEarly) {
  FakeUpstream up;
  // 60 MiB announced, or sent chunked without a length: neither is read to its end.
  auto endless = [](std::optional<std::uint64_t> length) {
    return [length](const FakeRequest&) {
      FakeResponse r;
      r.headers.add("Content-Type", "application/json");
      r.content_length = length;
      // Each request gets its own counter of 960 chunks of 64 KiB, which is 60 MiB. It is held by
      // shared pointer so that copies of the callback count down together.
      auto left = std::make_shared<int>(60 * 16);
      r.next_chunk = [left]() -> std::optional<std::string> {
        if ((*left)-- <= 0) return std::nullopt;
        return std::string(64 * 1024, '[');
      };
      return r;
    };
  };
  up.on("GET", "/announced", endless(60u << 20));
  up.on("GET", "/chunked", endless(std::nullopt));
  up.on("GET", "/small", [](const FakeRequest&) { return FakeResponse::text(200, std::string(2000, 'x')); });
  Client client(quick());
  for (const char* path : {"/announced", "/chunked"}) {
    Request req;
    req.url = up.base_url() + path;
    // The request's own limit of 256 KiB equals four chunks, so the transfer should break off near
    // the start, with or without an announced length.
    req.max_body_bytes = 256 * 1024;
    auto r = client.send(req);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, Error::Kind::TooLarge) << path;
  }
  // An error alone could also come after reading everything; the server seeing two disconnects
  // shows that the connections were dropped midway.
  EXPECT_TRUE(up.wait_for_disconnects(2, std::chrono::seconds(10))) << "both bodies were cut off, not read whole";
  Request small;
  small.url = up.base_url() + "/small";
  // The limit is inclusive: a body of exactly 2000 bytes passes at 2000 and fails at 1999.
  small.max_body_bytes = 2000;
  ASSERT_TRUE(client.send(small));
  small.max_body_bytes = 1999;
  EXPECT_FALSE(client.send(small));
}

TEST(HttpClient, StreamsPiecesAndStopsWhenAsked) {
  FakeUpstream up;
  auto data = std::make_shared<const std::string>(3u << 20, 'a');
  up.on("GET", "/media", [data](const FakeRequest& r) { return FakeUpstream::ranged(r, data, "audio/mpeg"); });
  up.on("GET", "/endless", [](const FakeRequest&) {
    FakeResponse r;
    // This body has no end, so only the client can finish the transfer.
    r.next_chunk = [] { return std::optional<std::string>(std::string(1024, 'z')); };
    r.chunk_delay = std::chrono::milliseconds(20);
    return r;
  });
  Client client(quick());

  long head_status = 0;
  std::size_t received = 0;
  StreamHandlers h;
  h.on_head = [&](long status, const Headers& headers) {
    head_status = status;
    // The file has 3 x 1048576 = 3145728 bytes, so its last offset is 3145727; skipping the first
    // 100 leaves 3145628 to receive.
    EXPECT_EQ(headers.find("content-range"), "bytes 100-3145727/3145728");
    return true;
  };
  h.on_data = [&](std::string_view piece) {
    received += piece.size();
    return true;
  };
  Request req;
  req.url = up.base_url() + "/media";
  req.headers.add("Range", "bytes=100-");
  auto r = client.stream(req, h);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 206);
  EXPECT_EQ(head_status, 206);
  EXPECT_EQ(received, (3u << 20) - 100);

  std::atomic<int> polls{0};
  StreamHandlers stop;
  stop.on_data = [](std::string_view) { return true; };
  // Answers true on polls 1 and 2 and false on the third, which must end the stream as Aborted. No
  // on_head is set, so that handler has to be optional.
  stop.keep_going = [&] { return ++polls < 3; };
  req = Request{};
  req.url = up.base_url() + "/endless";
  auto options = quick();
  // Zero must not act as an immediate timeout; otherwise the error kind would be Timeout and
  // keep_going would not be what stopped the stream.
  options.timeout = std::chrono::milliseconds(0);
  Client endless(options);
  auto stopped = endless.stream(req, stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, Error::Kind::Aborted);
}

}  // namespace
}  // namespace qb::http
