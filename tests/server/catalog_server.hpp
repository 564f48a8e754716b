#pragma once
// The real API server in-process against the NetEase and QQ Music fakes, with the stored
// cookies a test asks for.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quillbeat/test/netease_fake.hpp"
#include "quillbeat/test/qq_fake.hpp"
#include "quillbeat/test/test_server.hpp"

namespace qb::test {

struct JsonReply {
  long status = 0;
  http::Headers headers;
  nlohmann::json body;
};

class CatalogServer {
 public:
  explicit CatalogServer(std::string netease_cookie = "", std::string qq_cookie = "") {
    ServiceSettings settings;
    netease.configure(settings);
    qq.configure(settings);
    server = std::make_unique<TestServer>(settings, [&](const std::filesystem::path& dir) {
      if (!netease_cookie.empty()) write_file(dir / ".cookie", netease_cookie);
      if (!qq_cookie.empty()) write_file(dir / ".qq-cookie", qq_cookie);
    });
  }

  JsonReply call(std::string method, const std::string& path_and_query, std::optional<std::string> body = std::nullopt,
                 http::Headers headers = {}) const {
    auto r = server->request(std::move(method), path_and_query, std::move(body), std::move(headers));
    JsonReply out;
    if (!r) {
      ADD_FAILURE() << path_and_query << ": " << r.error().message;
      return out;
    }
    out.status = r->status;
    out.headers = r->headers;
    out.body = nlohmann::json::parse(r->body, nullptr, false);
    EXPECT_FALSE(out.body.is_discarded()) << path_and_query << ": " << r->body;
    return out;
  }
  JsonReply get(const std::string& path_and_query) const { return call("GET", path_and_query); }

  // Declared before the server so that they outlive it.
  NeteaseFake netease;
  QqFake qq;
  std::unique_ptr<TestServer> server;
};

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
