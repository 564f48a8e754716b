// The screening a request meets before its handler, as a table over plain requests.

#include "core/dispatch.hpp"
#include "core/body_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qb::server {
namespace {

// The tests in this file check which route was picked or which early reply came back, so the 200
// of this handler plays no part in them.
Response dummy(const StatePtr&, Request&) { return Response::empty(200); }

// One route of each kind, plus one that takes any method. The catch-all also matches paths such as
// /api/nothing and /index.html, so a 403 for the first comes from the screening and not from a
// missing route. It does not match a bare "/", which is why the absolute-form row without a path
// expects 404.
Router test_router() {
  Router r;
  r.add("/api/audio", Methods::Get, &dummy);
  r.add("/api/podcast/dj-beatmap", Methods::Get, &dummy);
  r.add("/api/login/qr/key", Methods::Get, &dummy);
  r.add("/api/logout", Methods::Any, &dummy);
  r.add("/api/songs/{id}", Methods::Get, &dummy);
  r.add("/{*path}", Methods::Get, &dummy);
  return r;
}

// The port is part of both the accepted Host and the accepted Origin. The header values and
// expected strings below spell it out as text, so a change here has to be made there too.
constexpr std::uint16_t kPort = 47865;

TEST(Dispatch, ScreensRequestsBeforeTheirHandler) {
  const Router router = test_router();
  const Dispatcher dispatcher(router, kPort);
  using H = std::vector<std::pair<std::string, std::string>>;
  const H own_host = {{"Host", "127.0.0.1:47865"}};
  // Works on a copy of own_host, so no row changes the headers of another. The valid Host comes
  // first, and a row that tests the Host itself writes its whole list instead.
  auto with = [&](H extra) {
    H h = own_host;
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
  };
  // A row gives one request and what screening should make of it. Rows that expect 0 matter as
  // much as the refusals: "GET route read with a foreign Origin" passes, while the same Origin on
  // the any-method /api/logout gets 403 even for a GET, so the route's declared methods count and
  // not just the method of the request.
  struct Case {
    const char* what;
    const char* method;
    std::string target;
    H headers;
    int status;  // 0: reaches the handler
    // Null leaves the reply's body unchecked, for rows where only the status matters.
    const char* body = nullptr;
  } cases[] = {
      {"plain page fetch", "GET", "/api/audio?url=x", with({{"Sec-Fetch-Site", "same-origin"}}), 0},
      {"no fetch metadata (curl, the shell)", "GET", "/api/audio", own_host, 0},
      {"localhost name", "GET", "/api/audio", {{"Host", "LOCALHOST:47865"}}, 0},
      {"navigation typed by the user", "GET", "/api/audio", with({{"Sec-Fetch-Site", "none"}}), 0},
      // Cross-site and same-site fetches reach no API route, whatever the method.
      {"img from another site", "GET", "/api/audio?url=http://10.0.0.1/", with({{"Sec-Fetch-Site", "cross-site"}}), 403,
       R"({"error":"FORBIDDEN_ORIGIN"})"},
      {"beat map fetch", "GET", "/api/podcast/dj-beatmap?id=1", with({{"Sec-Fetch-Site", "Cross-Site"}}), 403,
       R"({"error":"FORBIDDEN_ORIGIN"})"},
      {"login session", "GET", "/api/login/qr/key", with({{"Sec-Fetch-Site", "cross-site"}}), 403,
       R"({"error":"FORBIDDEN_ORIGIN"})"},
      {"logout from another port", "GET", "/api/logout", with({{"Sec-Fetch-Site", "same-site"}}), 403,
       R"({"error":"FORBIDDEN_ORIGIN"})"},
      {"unknown API path", "GET", "/api/nothing", with({{"Sec-Fetch-Site", "cross-site"}}), 403},
      {"page files may be linked", "GET", "/index.html", with({{"Sec-Fetch-Site", "cross-site"}}), 0},
      // Origin on state-changing routes.
      {"logout from another origin", "POST", "/api/logout", with({{"Origin", "http://evil.example"}}), 403,
       R"({"error":"FORBIDDEN_ORIGIN"})"},
      {"logout from the page", "POST", "/api/logout", with({{"Origin", "http://127.0.0.1:47865"}}), 0},
      {"any-method route read from another origin", "GET", "/api/logout", with({{"Origin", "http://evil.example"}}), 403},
      {"GET route read with a foreign Origin", "GET", "/api/audio", with({{"Origin", "http://evil.example"}}), 0},
      // Host.
      {"foreign host", "GET", "/api/audio", {{"Host", "evil.example:47865"}}, 403, R"({"error":"FORBIDDEN_HOST"})"},
      {"host without port", "GET", "/api/audio", {{"Host", "127.0.0.1"}}, 403},
      {"no host", "GET", "/api/audio", {}, 403},
      {"two hosts", "GET", "/api/audio", {{"Host", "127.0.0.1:47865"}, {"host", "evil.example"}}, 400},
      {"two equal hosts", "GET", "/api/audio", {{"Host", "127.0.0.1:47865"}, {"Host", "127.0.0.1:47865"}}, 400},
      // Absolute-form targets: the authority decides, as the Host header would.
      {"absolute form, own origin", "GET", "http://127.0.0.1:47865/api/songs/7?x=1", {}, 0},
      {"absolute form, bare authority (no route for \"/\" here)", "GET", "http://localhost:47865", {}, 404},
      {"absolute form, other authority", "GET", "http://evil.example/api/audio", own_host, 403},
      {"absolute form, other scheme", "GET", "https://127.0.0.1:47865/api/audio", own_host, 400},
      {"asterisk form", "OPTIONS", "*", own_host, 400},
      // Methods, query and path decoding.
      {"POST to a GET route", "POST", "/api/audio", own_host, 405},
      {"HEAD of a GET route", "HEAD", "/api/audio", own_host, 0},
      {"malformed query", "GET", "/api/audio?a=%zz", own_host, 400, "Failed to deserialize query string"},
      {"query not UTF-8", "GET", "/api/audio?a=%ff", own_host, 400},
      {"capture not UTF-8", "GET", "/api/songs/%ff", own_host, 400},
  };
  // A failed ASSERT leaves the whole test, so the rows after it do not run. A failed EXPECT
  // carries on, and the trace names the row in either case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request req;
    req.method = c.method;
    req.target = c.target;
    // Repeated names have to survive as separate entries, also when they differ in case. The
    // two-host rows get their 400 from that, even when both values are equal.
    for (const auto& [k, v] : c.headers) req.headers.add(k, v);
    Screened s = dispatcher.screen(req);
    // Exactly one of route and early is set: a request either goes on to a handler or already has
    // its answer. The ASSERT comes before early is dereferenced below.
    if (c.status == 0) {
      ASSERT_TRUE(s.route);
      EXPECT_FALSE(s.early);
    } else {
      ASSERT_TRUE(s.early);
      EXPECT_FALSE(s.route);
      EXPECT_EQ(s.early->status, c.status);
      if (c.body) {
        EXPECT_EQ(s.early->body, c.body);
      }
    }
  }
}

// Screening also fills in the request for the handler. Here an absolute-form target with an
// escaped capture and a query goes through, and each field shows how far it has been decoded.
TEST(Dispatch, FillsPathQueryAndCapture) {
  const Router router = test_router();
  const Dispatcher dispatcher(router, kPort);
  Request req;
  req.method = "GET";
  req.target = "http://127.0.0.1:47865/api/songs/a%20b?q=x+y";
  Screened s = dispatcher.screen(req);
  ASSERT_TRUE(s.route);
  EXPECT_EQ(s.route->path, "/api/songs/{id}");
  // The scheme and authority are cut off, so code that reads the target later sees the same form
  // as for an ordinary request.
  EXPECT_EQ(req.target, "/api/songs/a%20b?q=x+y");
  // The path loses its query but keeps its escapes. Only the capture is decoded, from "a%20b" to
  // "a b".
  EXPECT_EQ(req.path, "/api/songs/a%20b");
  EXPECT_EQ(req.path_param, "a b");
  // A plus sign means a space in the query.
  EXPECT_EQ(req.query.at("q"), "x y");
}

// A handler's own Access-Control-Allow-Origin is dropped whatever its value. The only one that can
// go out names the server's own origin, and it appears in the first reply but not in the second.
TEST(Dispatch, OnlyTheServerSendsTheCrossOriginHeader) {
  const Router router = test_router();
  const Dispatcher dispatcher(router, kPort);
  Headers h;
  h.add("Content-Type", "text/plain");
  h.add("Access-Control-Allow-Origin", "*");
  // Written out as it is, this value would end its line and start a Set-Cookie header of its own.
  // The expected heads hold no trace of it: the whole header is left out, not just the part after
  // the line break.
  h.add("X-Split", "a\r\nSet-Cookie: x=1");
  // The head ends after its last header line, without the blank line that would close it, so more
  // headers can still follow.
  EXPECT_EQ(dispatcher.reply_head(200, h, true, true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: http://127.0.0.1:47865\r\n");
  EXPECT_EQ(dispatcher.reply_head(404, h, false, false),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\n");
}

// Either a same-origin Sec-Fetch-Site or the server's own Origin marks the page. A cross-site
// value outweighs a matching Origin, and a request with neither header counts as another client.
// The requests carry no Host, method or target, so the answer has to come from these headers
// alone.
TEST(Dispatch, TellsThePageFromOtherClients) {
  const Router router = test_router();
  const Dispatcher dispatcher(router, kPort);
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool page;
  } cases[] = {
      {{{"Sec-Fetch-Site", "same-origin"}}, true},
      {{{"Origin", "http://127.0.0.1:47865"}}, true},
      {{{"Origin", "http://127.0.0.1:47865"}, {"Sec-Fetch-Site", "cross-site"}}, false},
      {{{"Origin", "http://evil.example"}}, false},
      {{{"Sec-Fetch-Site", "none"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    Request req;
    for (const auto& [k, v] : c.headers) req.headers.add(k, v);
    // The message shows the first header's value. The empty row needs the check, because indexing
    // an empty vector is undefined.
    EXPECT_EQ(dispatcher.from_own_page(req), c.page) << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

// The kind and the segments are worked out when a route is added, and routes() lists the routes in
// the order they were added.
TEST(RouterAdd, SplitsEachPatternOnce) {
  Router r;
  r.add("/api/a/{id}/b", Methods::Get, &dummy);
  r.add("/static/x", Methods::Get, &dummy);
  r.add("/files/{*rest}", Methods::Get, &dummy);
  EXPECT_EQ(r.routes()[0].kind, RouteKind::Param);
  // The leading slash yields no empty segment, and the placeholder keeps its braces.
  EXPECT_EQ(r.routes()[0].segments, (std::vector<std::string>{"api", "a", "{id}", "b"}));
  EXPECT_EQ(r.routes()[1].kind, RouteKind::Static);
  EXPECT_EQ(r.routes()[2].kind, RouteKind::CatchAll);
  auto m = r.match("/files/x/y%20z");
  ASSERT_TRUE(m);
  // A catch-all takes the rest of the path, slashes included, and leaves the escapes undecoded.
  EXPECT_EQ(m->raw_capture, "x/y%20z");
  // Neither placeholder matches nothing: "/files/" has no rest to capture, and "/api/a//b" has an
  // empty segment where the id belongs.
  EXPECT_FALSE(r.match("/files/"));
  EXPECT_FALSE(r.match("/api/a//b"));
}

}  // namespace
}  // namespace qb::server

namespace qb::server {
namespace {

// Four threads compete for room that holds one large body at a time. The sizes depend on
// kStoredBodyCost: at a cost of 1 two bodies would need 120 MiB and fit into the 128 together, and
// at 3 a single one would need 180 MiB and exceed the capacity.
TEST(BodyBudget, LargeBodiesTakeTurnsWithinTheBudget) {
  BodyBudget budget(128u << 20);
  constexpr std::size_t kBody = 60u << 20;
  std::atomic<int> holders{0}, most{0}, granted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // The reservation lasts until r leaves scope at the end of the lambda, which is after
      // --holders. In the other order a waiting thread could get in before the count went down,
      // and the test would see two holders where there was one.
      auto r = budget.acquire(kBody * kStoredBodyCost, std::chrono::seconds(60));
      if (!r) return;
      ++granted;
      const int now = ++holders;
      int seen = most.load();
      // Raises most to now unless another thread has already stored a higher value. A failed
      // exchange loads the current value into seen, so the condition is tested afresh.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Keeps the reservation long enough for the threads to overlap. Without the pause they could
      // run one after another and most would be 1 even with no limit at all.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --holders;
    });
  }
  // The threads use locals of this test by reference, so they must end before the counters are
  // read and before the test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted, 4);
  EXPECT_EQ(most, 1);  // one 60 MiB body at a time
  EXPECT_LE(budget.peak(), budget.capacity());
  EXPECT_EQ(budget.in_use(), 0u);

  // Small bodies share the budget; a wait that runs out gets nothing.
  auto a = budget.acquire(100u << 20, std::chrono::milliseconds(0));
  // This reservation stays for the rest of the test and leaves 28 MiB free.
  ASSERT_TRUE(a);
  // 20 MiB fit beside the 100. The temporary gives them back at the end of the statement, so the
  // next request fails on its own size: 100 + 40 is more than 128.
  EXPECT_TRUE(budget.acquire(20u << 20, std::chrono::milliseconds(0)));
  EXPECT_FALSE(budget.acquire(40u << 20, std::chrono::milliseconds(10)));
}

}  // namespace
}  // namespace qb::server
