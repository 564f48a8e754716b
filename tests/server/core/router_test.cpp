/*
 * Tests route matching and query decoding in memory first, then a running server over its socket.
 * The fixture fills the server's public folder, and the tests read those files back through the
 * HTTP client or through raw requests. Raw text is used where the exact bytes matter, as with odd
 * paths, missing headers or several requests on one connection.
 */
#include "core/router.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../routes/raw_socket.hpp"
#include "quillbeat/common/text.hpp"
#include "quillbeat/test/process.hpp"
#include "quillbeat/test/test_server.hpp"

namespace qb::test {
namespace {

using server::Methods;
using server::Response;

Response dummy(const server::StatePtr&, server::Request&) { return Response::empty(200); }

// The catch-all is added first and still loses to the others, so the kind of a route decides and
// not the order of adding.
TEST(RouterMatch, StaticBeatsParameterBeatsCatchAll) {
  server::Router r;
  r.add("/{*path}", Methods::Get, &dummy);
  r.add("/api/user-data/assets/{id}", Methods::Any, &dummy);
  r.add("/api/user-data/assets/list", Methods::Get, &dummy);
  r.add("/", Methods::Get, &dummy);

  auto m = r.match("/api/user-data/assets/list");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->route->path, "/api/user-data/assets/list");
  m = r.match("/api/user-data/assets/a%20b");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->route->path, "/api/user-data/assets/{id}");
  EXPECT_EQ(m->raw_capture, "a%20b");
  // A parameter takes exactly one segment. With "a/b" the path falls through to the catch-all,
  // whose capture starts without the leading slash.
  m = r.match("/api/user-data/assets/a/b");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->route->path, "/{*path}");
  EXPECT_EQ(m->raw_capture, "api/user-data/assets/a/b");
  m = r.match("/");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->route->path, "/");
  // The catch-all needs a path that starts with a slash, so even it does not take this one.
  EXPECT_FALSE(r.match("*"));
}

// A name without "=" gets an empty value, and an empty name is kept as a key of its own.
TEST(RouterQuery, DecodesPlusAndPercentLastValueWins) {
  auto q = server::decode_query("a=1&b=x+y%21&a=2&flag&=e");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->at("a"), "2");
  EXPECT_EQ(q->at("b"), "x y!");
  EXPECT_EQ(q->at("flag"), "");
  EXPECT_EQ(q->at(""), "e");
  // One bad escape fails the whole query, not just its own pair. The same goes for an escape that
  // is cut short.
  EXPECT_FALSE(server::decode_query("a=%zz"));
  EXPECT_FALSE(server::decode_query("a=%"));
  EXPECT_FALSE(server::decode_query("a=%ff"));  // not UTF-8
}

// Each test gets its own server and its own files, so files and links added by one do not show up
// in another.
class ServerCore : public ::testing::Test {
 protected:
  // Later tests rely on these exact contents: the index is 19 bytes long, which the HEAD test
  // expects as its length. The file under api has no route of its own, so it can only be reached
  // through the file handler.
  void SetUp() override {
    write_file(server.public_dir() / "index.html", "<!doctype html>home");
    write_file(server.public_dir() / "app.js", "console.log(1)");
    write_file(server.public_dir() / "data.json", "{}");
    write_file(server.public_dir() / "blob", "raw");
    write_file(server.public_dir() / "api" / "unlisted", "from the public folder");
    write_file(secret.path() / "secret.txt", "secret");
  }
  // Sends the target just as written, so dots and escapes reach the server unchanged. Each extra
  // header has to bring its own line ending. The request asks for the connection to be closed, so
  // the end of the reply is the end of the stream.
  std::string raw(const std::string& target, const std::string& extra_headers = "") {
    return raw_exchange(server.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                           std::to_string(server.port()) + "\r\n" + extra_headers +
                                           "Connection: close\r\n\r\n");
  }
  TestServer server;
  // Lies outside the public folder, as the target for links that lead out of it.
  TempDir secret;
};

TEST_F(ServerCore, ServesTheIndexAndFilesWithTypesAndCacheRules) {
  auto r = server.get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "<!doctype html>home");
  EXPECT_EQ(r->headers.find("content-type"), "text/html");
  EXPECT_EQ(r->headers.find("cache-control"), "no-store, no-cache, must-revalidate");

  r = server.get("/app.js");
  EXPECT_EQ(r->headers.find("content-type"), "text/javascript");
  EXPECT_TRUE(r->headers.find("cache-control"));
  r = server.get("/data.json");
  // Pages and scripts carry a Cache-Control header, while a data file goes out without one.
  EXPECT_EQ(r->headers.find("content-type"), "application/json");
  EXPECT_FALSE(r->headers.find("cache-control"));
  r = server.get("/blob");
  // A name without an extension gets the general binary type.
  EXPECT_EQ(r->headers.find("content-type"), "application/octet-stream");
  r = server.get("/./data.json");
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->headers.find("access-control-allow-origin"));
}

TEST_F(ServerCore, LargeFilesGoOutFromDiskWholeAndTheConnectionCarriesOn) {
  std::string big(3u << 20, '\0');
  std::uint32_t x = 7;
  // Unsigned arithmetic wraps, so the same bytes come out on every run. They follow no short
  // pattern, so a chunk that is lost, repeated or out of place changes the body.
  for (char& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  write_file(server.public_dir() / "vendor" / "big.wasm", big);
  // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
  // here. A server that opened it like a file would hang on the request further down.
  ASSERT_EQ(::mkfifo((server.public_dir() / "pipe.js").c_str(), 0600), 0);

  // A reader that takes its time, then asks again on the same connection.
  RawClient client(server.port());
  // Has no Connection: close, because the same connection is used again after the body.
  const std::string request = "GET /vendor/big.wasm HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
  client.send(request);
  // Stops once the head is complete; the first part of the body may already have come with it.
  ASSERT_TRUE(client.read_until([](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the socket fills; the server waits
  // Gives the offset of the body's first byte, just past the blank line. The head has been read by
  // now, so the search finds it.
  const auto body_at = [&] { return client.data.find("\r\n\r\n") + 4; };
  ASSERT_TRUE(client.read_until([&](const std::string& d) { return d.size() >= body_at() + big.size(); }));
  const std::string head = text::to_lower_ascii(client.data.substr(0, body_at()));
  // 3145728 is 3 << 20, the full size of the file.
  EXPECT_NE(head.find("content-length: 3145728"), std::string::npos) << head;
  EXPECT_NE(head.find("content-type: application/wasm"), std::string::npos) << head;
  // Compares inside EXPECT_TRUE, so a failure does not print two bodies of 3 MiB.
  EXPECT_TRUE(client.data.substr(body_at()) == big) << "the body differs";
  // The next reply must start at the front of the buffer. Bytes sent beyond the announced length
  // would land there first and fail the check for the status line.
  client.data.clear();
  client.send("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(client.read_to_close());
  EXPECT_TRUE(client.data.starts_with("HTTP/1.1 200")) << client.data.substr(0, 40);
  EXPECT_TRUE(client.data.ends_with("console.log(1)"));

  // Something that is no regular file is not found, and nothing waits on it.
  EXPECT_EQ(server.get("/pipe.js")->status, 404);
  EXPECT_EQ(server.get("/vendor")->status, 404);
}

// An /api path without a route of its own is looked up as a file like any other path, and gives
// 404 only when no regular file is there.
TEST_F(ServerCore, UnlistedApiPathsReachTheFileHandler) {
  auto r = server.get("/api/unlisted");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "from the public folder");
  EXPECT_EQ(server.get("/api/nothing-here")->status, 404);
  EXPECT_EQ(server.get("/api")->status, 404);  // a folder
}

// Two stages refuse here. The decoded path text gives 400, so "..%2f" counts the same as "../". A
// link passes that stage and gives 404 once its real place turns out to lie outside the folder.
TEST_F(ServerCore, PathsLeavingTheRootAreRefused) {
  std::filesystem::create_symlink(secret.path() / "secret.txt", server.public_dir() / "link.txt");
  std::filesystem::create_symlink(secret.path(), server.public_dir() / "api" / "outside");
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/../secret.txt", 400},
      {"/%2e%2e/secret.txt", 400},
      {"/api/..%2f..%2fsecret.txt", 400},
      {"/a/../index.html", 400},  // ".." anywhere, even when it would stay inside
      {"/..%5csecret.txt", 400},
      {"/x%00.txt", 400},
      {"//etc/passwd", 400},
      {"/link.txt", 404},  // a link out of the folder
      {"/api/outside/secret.txt", 404},  // a folder link out of it
      {"/%ff", 400},       // not UTF-8
  };
  for (const auto& c : cases) {
    std::string reply = raw(c.target);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(c.status))) << c.target << "\n" << reply;
    // The word is in the file's content and in several of the targets, so a refusal may neither
    // leak the file nor repeat the path.
    EXPECT_EQ(reply.find("secret"), std::string::npos) << c.target;
  }
  // A link that stays inside the folder is served.
  std::filesystem::create_symlink(server.public_dir() / "api", server.public_dir() / "inner");
  // Links as such are not refused; what counts is where they end.
  auto r = server.get("/inner/unlisted");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "from the public folder");
}

// A GET route also answers HEAD, so the Allow header names both.
TEST_F(ServerCore, OtherMethodsOnGetRoutesGet405AndHeadHasNoBody) {
  for (std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    auto r = server.request(method, "/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405) << method;
    EXPECT_EQ(r->headers.find("allow"), "GET,HEAD");
  }
  std::string head = raw_exchange(server.port(), "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                                     "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200"));
  // The length is that of the index page, although no body follows it. The check below wants the
  // reply to end with the blank line of the head.
  EXPECT_NE(head.find("Content-Length: 19"), std::string::npos);
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
}

TEST_F(ServerCore, ForeignHostsAreRefused) {
  EXPECT_TRUE(raw("/").starts_with("HTTP/1.1 200"));
  std::string port = std::to_string(server.port());
  // Takes the whole Host line, so it can also be left out, which raw() does not allow.
  auto ask = [&](const std::string& host_line) {
    return raw_exchange(server.port(), "GET / HTTP/1.1\r\n" + host_line + "Connection: close\r\n\r\n");
  };
  EXPECT_TRUE(ask("Host: localhost:" + port + "\r\n").starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(ask("Host: evil.example:" + port + "\r\n").starts_with("HTTP/1.1 403"));
  EXPECT_TRUE(ask("Host: 127.0.0.1\r\n").starts_with("HTTP/1.1 403"));
  EXPECT_TRUE(ask("").starts_with("HTTP/1.1 403"));
}

// The origin is checked before the method: "/" takes no POST, yet a foreign Origin gets 403 and
// not 405. A 405 therefore shows that a request got past the origin check.
TEST_F(ServerCore, StateChangesFromAnotherOriginAreRefused) {
  auto post = [&](http::Headers h) { return server.request("POST", "/", std::string("{}"), std::move(h)); };
  http::Headers foreign;
  foreign.add("Origin", "http://evil.example");
  auto r = post(foreign);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, R"({"error":"FORBIDDEN_ORIGIN"})");

  http::Headers cross;
  cross.add("Sec-Fetch-Site", "cross-site");
  // Sec-Fetch-Site alone is enough for a refusal, without an Origin header.
  EXPECT_EQ(post(cross)->status, 403);

  http::Headers own;
  own.add("Origin", server.url("").substr(0, server.url("").size()));
  own.add("Sec-Fetch-Site", "same-origin");
  EXPECT_EQ(post(own)->status, 405);  // passes the origin check, then meets the GET-only route
  // A client that sends neither header is let through to the method check.
  EXPECT_EQ(post({})->status, 405);
}

// Both requests go out in one piece, so the server has to keep the bytes after the first one and
// answer them next. Only the second asks for the connection to be closed.
TEST_F(ServerCore, KeepAliveCarriesSeveralRequestsAndBadRequestsGet400) {
  std::string port = std::to_string(server.port());
  std::string two = "GET /data.json HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n" +
                    "GET /blob HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n";
  std::string reply = raw_exchange(server.port(), two);
  EXPECT_NE(reply.find("{}"), std::string::npos);
  EXPECT_TRUE(reply.ends_with("raw")) << reply;

  EXPECT_TRUE(raw_exchange(server.port(), "NOT HTTP AT ALL\r\n\r\n").starts_with("HTTP/1.1 400"));
  EXPECT_TRUE(raw("/data.json?a=%zz").starts_with("HTTP/1.1 400"));
}

// The client sends its two bytes without waiting, and the interim reply still comes first. It
// consists of a status line and a blank line, and the real reply follows on the same connection.
TEST_F(ServerCore, AnnouncedBodiesGetAContinueBeforeTheyAreRead) {
  std::string port = std::to_string(server.port());
  std::string reply = raw_exchange(server.port(), "POST /api/logout HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                                      "\r\nContent-Length: 2\r\nExpect: 100-continue\r\n"
                                                      "Connection: close\r\n\r\n{}");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200")) << reply;
}

}  // namespace
}  // namespace qb::test
