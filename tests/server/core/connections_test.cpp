// Connection handling under slow, idle and hostile clients: the page is always answered.
// Waits are generous conditions, never timings: each case would hang for 75 s (or for ever)
// under a thread-per-connection server with a cap, and passes in about a second here.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../routes/raw_socket.hpp"
#include "core/body_budget.hpp"
#include "core/http_server.hpp"
#include "quillbeat/test/fake_upstream.hpp"
#include "quillbeat/test/test_server.hpp"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// Limits for the servers a test starts; the defaults come back afterwards.
struct LimitsScope {
  explicit LimitsScope(const server::ConnectionLimits& limits) { server::set_connection_limits(limits); }
  ~LimitsScope() { server::set_connection_limits({}); }
};

std::string host_line(const TestServer& s) { return "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n"; }

bool answered(RawClient& client, std::string_view status = "HTTP/1.1 200", std::chrono::milliseconds wait = 10s) {
  return client.read_until([&](const std::string& d) { return d.starts_with(status) && d.find("\r\n\r\n") != std::string::npos; },
                           wait);
}

TEST(Connections, SlowHeadersDoNotLockThePageOut) {
  TestServer server;
  write_file(server.public_dir() / "index.html", "home");
  // 300 clients that send their head one byte every couple of seconds.
  std::vector<std::unique_ptr<RawClient>> slow;
  const std::string head = "GET / HTTP/1.1\r\n" + host_line(server) + "\r\n";
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<RawClient>(server.port()));
    slow.back()->send(head.substr(0, 1));
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (std::size_t k = 1; !done && k < head.size(); ++k) {
      for (auto& c : slow) c->send(head.substr(k, 1));
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  for (int round = 0; round < 3; ++round) {
    auto r = server.get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "home");
  }
  done = true;
  trickle.join();
}

TEST(Connections, HeadsAndBodiesMustArriveInTime) {
  server::ConnectionLimits limits;
  limits.head_timeout = 1s;
  limits.min_rate = 1000;
  LimitsScope scope(limits);
  TestServer server;

  // A head still unfinished a second after its first byte: 408, then the close.
  RawClient slow_head(server.port());
  slow_head.send("GET / HTTP/1.1\r\n");
  EXPECT_TRUE(slow_head.read_to_close(10s));
  EXPECT_TRUE(slow_head.data.starts_with("HTTP/1.1 408")) << slow_head.data;

  // A body trickling far below the minimum rate is cut off.
  RawClient slow_body(server.port());
  slow_body.send("POST /api/user-settings HTTP/1.1\r\n" + host_line(server) + "Content-Length: 100000\r\n\r\n{");
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop && slow_body.send(" ")) std::this_thread::sleep_for(200ms);
  });
  EXPECT_TRUE(slow_body.read_to_close(15s));
  stop = true;
  trickle.join();
  EXPECT_FALSE(std::filesystem::exists(server.data_dir() / "user-settings.json"));
}

TEST(Connections, AtTheCapIdleConnectionsMakeRoom) {
  server::ConnectionLimits limits;
  limits.max_open = 100;
  LimitsScope scope(limits);
  TestServer server;
  write_file(server.public_dir() / "index.html", "home");

  // A kept-alive connection that has served a request, then 600 that never send a byte.
  RawClient kept(server.port());
  kept.send("GET / HTTP/1.1\r\n" + host_line(server) + "\r\n");
  ASSERT_TRUE(answered(kept));
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 600; ++i) idle.push_back(std::make_unique<RawClient>(server.port()));

  // A new client waits in the backlog at most until an idle connection is closed for it.
  for (int round = 0; round < 3; ++round) {
    RawClient page(server.port());
    page.send("GET / HTTP/1.1\r\n" + host_line(server) + "Connection: close\r\n\r\n");
    ASSERT_TRUE(answered(page)) << page.data;
  }
  // The kept-alive connection went first; nobody got a half reply.
  EXPECT_TRUE(kept.read_to_close(10s));
  EXPECT_EQ(kept.data.find("HTTP/1.1 200", 1), std::string::npos);
  int closed = 0;
  for (auto& c : idle) {
    c->read_until([](const std::string&) { return false; }, 50ms);
    if (c->eof) ++closed;
    EXPECT_TRUE(c->data.empty());
  }
  EXPECT_GT(closed, 0);
}

TEST(Connections, ThePageHasSlotsOfItsOwn) {
  server::ConnectionLimits limits;
  limits.workers = 2;
  limits.page_reserve = 1;
  LimitsScope scope(limits);
  TestServer server;
  write_file(server.public_dir() / "index.html", "home");

  // Two clients hold every general thread by sending their bodies slowly. A thread that takes
  // such a request answers "100 Continue" before it reads the body: then it is held.
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(std::make_unique<RawClient>(server.port()));
    holders.back()->send("POST /api/user-settings HTTP/1.1\r\n" + host_line(server) +
                         "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n{");
  }
  for (auto& h : holders) ASSERT_TRUE(answered(*h, "HTTP/1.1 100")) << h->data;
  RawClient other(server.port());
  other.send("GET / HTTP/1.1\r\n" + host_line(server) + "Connection: close\r\n\r\n");
  RawClient page(server.port());
  page.send("GET / HTTP/1.1\r\n" + host_line(server) + "Sec-Fetch-Site: same-origin\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(answered(page));
  // The page went past the other client: that one still waits for a general thread.
  other.read_until([](const std::string&) { return false; }, 50ms);
  EXPECT_TRUE(other.data.empty()) << other.data;
  // The holders finish; then the other client gets its turn too.
  for (auto& h : holders) h->send("\"a\": \"1\"}");
  EXPECT_TRUE(answered(other));
}

TEST(Connections, ConcurrentLargeSettingsBodiesStayWithinTheBodyBudget) {
  auto& budget = server::request_body_budget();
  const std::size_t before = budget.capacity();
  budget.reset(8u << 20);
  TestServer server;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      const std::string body = R"({"settings": {"pad": ")" + std::string(3u << 20, 'a' + i) + R"("}})";
      auto r = server.request("POST", "/api/user-settings", body);
      if (r && r->status == 200) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_LE(budget.peak(), 8u << 20);
  EXPECT_EQ(budget.in_use(), 0u);
  budget.reset(before);
}

TEST(Connections, ALargeBodyThatFindsNoRoomInTheBudgetIsRefused) {
  server::ConnectionLimits limits;
  limits.budget_wait = 200ms;
  LimitsScope scope(limits);
  auto& budget = server::request_body_budget();
  TestServer server;
  const std::string body = R"({"settings": {"a": ")" + std::string(2u << 20, 'a') + R"("}})";
  {
    // Another body holds the whole budget for longer than this one may wait.
    auto held = budget.acquire(budget.capacity(), 0ms);
    ASSERT_TRUE(held);
    auto r = server.request("POST", "/api/user-settings", body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->headers.find("retry-after"), "5");
    EXPECT_FALSE(std::filesystem::exists(server.data_dir() / "user-settings.json"));
  }
  // Room again: the same body is taken, and its room given back.
  auto r = server.request("POST", "/api/user-settings", body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(budget.in_use(), 0u);
}

// Small bodies count too, and a body counts for what its route's reading of it costs: a body
// parsed into a tree reserves many times its text, one copied out by a streaming reader twice.
TEST(Connections, EveryBodyReservesWhatItsParseCosts) {
  server::ConnectionLimits limits;
  limits.budget_wait = 200ms;
  LimitsScope scope(limits);
  auto& budget = server::request_body_budget();
  const std::size_t before = budget.capacity();
  budget.reset(8u << 20);
  {
    TestServer server;
    const std::string pad(100u << 10, 'a');  // 100 KiB: far below the old 1 MiB threshold
    const std::string settings = R"({"settings":{"a":")" + pad + R"("}})";
    const std::string beatmap = R"({"key":"k1","map":")" + pad + R"("})";
    {
      // 2 MiB left: room for the settings body twice over, not for a tree of the same text.
      auto held = budget.acquire(6u << 20, 0ms);
      ASSERT_TRUE(held);
      auto tree = server.request("POST", "/api/beatmap/cache", beatmap);
      ASSERT_TRUE(tree);
      EXPECT_EQ(tree->status, 503) << tree->body;
      auto streamed = server.request("POST", "/api/user-settings", settings);
      ASSERT_TRUE(streamed);
      EXPECT_EQ(streamed->status, 200) << streamed->body;

      // With nothing left even the small settings body waits, and is turned away.
      auto rest = budget.acquire(budget.capacity() - budget.in_use(), 0ms);
      ASSERT_TRUE(rest);
      auto none = server.request("POST", "/api/user-settings", settings);
      ASSERT_TRUE(none);
      EXPECT_EQ(none->status, 503);
    }
    EXPECT_FALSE(std::filesystem::exists(server.data_dir() / "beatmaps" / "k1.json"));
    auto tree = server.request("POST", "/api/beatmap/cache", beatmap);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->status, 200) << tree->body;
    EXPECT_EQ(budget.in_use(), 0u);
  }
  budget.reset(before);
}

TEST(Connections, MalformedRequestsGetAReplyBeforeTheClose) {
  TestServer server;
  write_file(server.public_dir() / "index.html", "home");
  const std::string host = host_line(server);
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"bad chunk size", "POST /api/user-settings HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"second Host", "GET / HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", "HTTP/1.1 400"},
      {"absolute-form target of our own origin",
       "GET http://127.0.0.1:" + std::to_string(server.port()) + "/ HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       "HTTP/1.1 200"},
      {"head too large", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(70'000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(server.port());
    client.send(c.request);
    EXPECT_TRUE(answered(client, c.status)) << client.data.substr(0, 80);
  }
}

// One framing, read one way (RFC 9112): anything a lenient reader in front of us could split
// differently is refused with 400 and the connection closed, and nothing is saved.
TEST(Connections, TransferCodingsOtherThanChunkedAndLooseChunkLinesAre400AndClose) {
  TestServer server;
  const std::string host = host_line(server);
  const std::string post = "POST /api/user-settings HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n";
  const std::string doc = R"({"settings":{"a":"1"}})";  // 22 bytes: 0x16
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"a coding list", post + "Transfer-Encoding: gzip, chunked\r\n\r\n16\r\n" + doc + "\r\n0\r\n\r\n"},
      {"an unknown coding beside a length", post + "Transfer-Encoding: xchunked\r\nContent-Length: 22\r\n\r\n" + doc},
      {"chunked beside a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 22\r\n\r\n16\r\n" + doc + "\r\n0\r\n\r\n"},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n16\r\n" + doc + "\r\n0\r\n\r\n"},
      {"identity", post + "Transfer-Encoding: identity\r\n\r\n" + doc},
      {"bare LF lines", post + "Transfer-Encoding: chunked\r\n\r\n16\n" + doc + "\n0\n\n"},
      {"bare LF after the size", post + "Transfer-Encoding: chunked\r\n\r\n16\n" + doc + "\r\n0\r\n\r\n"},
      {"bare LF after the data", post + "Transfer-Encoding: chunked\r\n\r\n16\r\n" + doc + "\n0\r\n\r\n"},
      {"CR without LF", post + "Transfer-Encoding: chunked\r\n\r\n16\r" + doc + "\r\n0\r\n\r\n"},
      {"data longer than its size", post + "Transfer-Encoding: chunked\r\n\r\n15\r\n" + doc + "\r\n0\r\n\r\n"},
      {"bare LF in a trailer", post + "Transfer-Encoding: chunked\r\n\r\n16\r\n" + doc + "\r\n0\r\nX: 1\n\r\n"},
      {"blank before the line end", post + "Transfer-Encoding: chunked\r\n\r\n16 \r\n" + doc + "\r\n0\r\n\r\n"},
      {"a size too long", post + "Transfer-Encoding: chunked\r\n\r\n" + std::string(17, '0') + "16\r\n" + doc + "\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(server.port());
    client.send(c.request);
    EXPECT_TRUE(answered(client, "HTTP/1.1 400")) << client.data.substr(0, 80);
    EXPECT_TRUE(client.read_to_close()) << "the connection is closed";
  }
  EXPECT_FALSE(std::filesystem::exists(server.data_dir() / "user-settings.json"));

  // Strict framing still reads what a client may send: extensions, trailers, a pipelined request.
  RawClient client(server.port());
  client.send(post + "Transfer-Encoding: Chunked\r\n\r\n6;ext=1;x\r\n" + doc.substr(0, 6) + "\r\n10\r\n" + doc.substr(6) +
              "\r\n000\r\nX-Trailer: t\r\n\r\nGET /api/user-settings HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  ASSERT_TRUE(client.read_to_close());
  EXPECT_TRUE(client.data.starts_with("HTTP/1.1 200")) << client.data.substr(0, 80);
  EXPECT_NE(client.data.find("\"saved\":1"), std::string::npos) << client.data;
  EXPECT_NE(client.data.find("\"settings\":{\"a\":\"1\"}"), std::string::npos) << "the pipelined load after it";
}

TEST(Connections, CrossSiteFetchesReachNoUpstream) {
  FakeUpstream upstream;
  upstream.on_any([](const FakeRequest&) { return FakeResponse::text(200, "fetched", "audio/mpeg"); });
  TestServer server;
  const std::string target = "/api/audio?url=" + upstream.base_url() + "/x";
  for (const char* path : {"/api/audio?url=", "/api/podcast/dj-beatmap?url=", "/api/login/qr/key?x=", "/api/logout?x="}) {
    for (const char* site : {"cross-site", "same-site"}) {
      SCOPED_TRACE(std::string(path) + " " + site);
      http::Headers h;
      h.add("Sec-Fetch-Site", site);
      h.add("Sec-Fetch-Dest", "image");
      auto r = server.get(std::string(path) + upstream.base_url() + "/x", h);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 403);
      EXPECT_EQ(r->body, R"({"error":"FORBIDDEN_ORIGIN"})");
    }
  }
  EXPECT_TRUE(upstream.requests().empty());
  // The page itself still reaches the upstream through the proxy.
  http::Headers own;
  own.add("Sec-Fetch-Site", "same-origin");
  auto r = server.get(target, own);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "fetched");
}

}  // namespace
}  // namespace qb::test
