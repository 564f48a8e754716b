#pragma once
// The real API server in-process against the NetEase and QQ Music fakes, with the stored
// cookies a test asks for. Usable as an object (several servers in one test) or, through
// CatalogTest, as a fixture.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounts/cookie_store.hpp"
#include "quillbeat/common/files.hpp"
#include "quillbeat/test/netease_fake.hpp"
#include "quillbeat/test/qq_fake.hpp"
#include "quillbeat/test/test_server.hpp"

namespace qb::test {

using server::Provider;

// A fake answer that closes the connection without replying.
inline FakeResponse dropped() {
  FakeResponse r;
  r.drop_connection = true;
  return r;
}

// Headers of a request with a JSON body.
inline http::Headers json_type() {
  http::Headers h;
  h.add("Content-Type", "application/json");
  return h;
}

struct RouteReply {
  long status = 0;
  nlohmann::json body;  // discarded when the body is not JSON
  std::string text;
  http::Headers headers;

  std::optional<std::string> header(std::string_view name) const {
    auto value = headers.find(name);
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
  }
};

// A request to the server whose reply must be JSON; a transport failure or a reply that is
// not JSON fails the test.
inline RouteReply call_route(const TestServer& server, std::string method, const std::string& path_and_query,
                             std::optional<std::string> body = std::nullopt, http::Headers headers = {}) {
  auto r = server.request(std::move(method), path_and_query, std::move(body), std::move(headers));
  if (!r) {
    ADD_FAILURE() << path_and_query << ": " << r.error().message;
    return {};
  }
  RouteReply out{r->status, nlohmann::json::parse(r->body, nullptr, false), r->body, r->headers};
  EXPECT_FALSE(out.body.is_discarded()) << path_and_query << ": " << r->body;
  return out;
}

class CatalogServer {
 public:
  explicit CatalogServer(std::string netease_cookie = "", std::string qq_cookie = "") {
    start(std::move(netease_cookie), std::move(qq_cookie));
  }
  CatalogServer(const CatalogServer&) = delete;
  CatalogServer& operator=(const CatalogServer&) = delete;

  // A request the fakes could not read (bad encryption, digest, signature or comm block)
  // fails the test, whatever the route answered.
  ~CatalogServer() {
    for (const auto& error : netease.errors()) ADD_FAILURE() << "NetEase fake: " << error;
    for (const auto& error : qq.errors()) ADD_FAILURE() << "QQ Music fake: " << error;
  }

  // (Re)starts the server with these cookie files in a fresh data folder ("" writes no file).
  // The fakes, their scripts and their records stay.
  void start(std::string netease_cookie = "", std::string qq_cookie = "") {
    server.reset();
    ServiceSettings settings;
    netease.configure(settings);
    qq.configure(settings);
    server = std::make_unique<TestServer>(settings, [&](const std::filesystem::path& data) {
      if (!netease_cookie.empty()) {
        ASSERT_TRUE(files::write_atomic(data / ".cookie", netease_cookie));
      }
      if (!qq_cookie.empty()) {
        ASSERT_TRUE(files::write_atomic(data / ".qq-cookie", qq_cookie));
      }
    });
  }

  // Stores a login as the login routes do: file and memory.
  void login(server::Provider provider, std::string_view cookie) const {
    ASSERT_TRUE(qb::server::save_provider_cookie(server->state().cookies, provider, cookie, true));
  }

  // Every catalog route answers JSON; a reply that is not fails the test.
  RouteReply call(std::string method, const std::string& path_and_query, std::optional<std::string> body = std::nullopt,
                  http::Headers headers = {}) const {
    return call_route(*server, std::move(method), path_and_query, std::move(body), std::move(headers));
  }
  RouteReply get(const std::string& path_and_query) const { return call("GET", path_and_query); }

  std::size_t upstream_calls() const { return netease.calls().size() + qq.calls().size(); }

  // Declared before the server so that they outlive it.
  NeteaseFake netease;
  QqFake qq;
  std::unique_ptr<TestServer> server;
};

// One server for the whole test, started without stored cookies.
class CatalogTest : public ::testing::Test, public CatalogServer {};

// A NetEase session the fake recognises: the stored cookie and the login-status reply of
// the account with this user id.
inline constexpr const char* kNeteaseSession = "MUSIC_U=u1; __csrf=c1";
inline void netease_logged_in(NeteaseFake& fake, std::uint64_t user_id) {
  fake.reply("/weapi/w/nuser/account/get",
             nlohmann::json{{"code", 200},
                            {"account", {{"id", user_id}, {"type", 1}}},
                            {"profile", {{"userId", user_id}, {"nickname", "Listener"}, {"vipType", 0}}}});
}

}  // namespace qb::test
