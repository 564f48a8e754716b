#pragma once
// The real server in front of the NetEase and QQ Music fakes, for the catalog route tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cookie_store.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/files.hpp"
#include "quillbeat/test/music_fixtures.hpp"
#include "quillbeat/test/netease_fake.hpp"
#include "quillbeat/test/qq_fake.hpp"
#include "quillbeat/test/test_server.hpp"

namespace qb::server {

using nlohmann::json;

// A fake answer that closes the connection without replying.
inline test::FakeResponse dropped() {
  test::FakeResponse r;
  r.drop_connection = true;
  return r;
}

struct RouteReply {
  long status = 0;
  json body;  // discarded when the body is not JSON
  std::string text;
  http::Headers headers;

  std::optional<std::string> header(std::string_view name) const {
    auto value = headers.find(name);
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
  }
};

class CatalogTest : public ::testing::Test {
 protected:
  test::NeteaseFake netease;
  test::QqFake qq;
  std::unique_ptr<test::TestServer> server;

  ServiceSettings settings() const {
    ServiceSettings s;
    netease.configure(s);
    qq.configure(s);
    return s;
  }

  // Starts the server with these cookie files in its data folder ("" writes no file).
  void start(std::string netease_file = "", std::string qq_file = "") {
    server = std::make_unique<test::TestServer>(settings(), [&](const std::filesystem::path& data) {
      if (!netease_file.empty()) {
        ASSERT_TRUE(files::write_atomic(data / ".cookie", netease_file));
      }
      if (!qq_file.empty()) {
        ASSERT_TRUE(files::write_atomic(data / ".qq-cookie", qq_file));
      }
    });
  }

  void SetUp() override { start(); }

  void TearDown() override {
    EXPECT_TRUE(netease.errors().empty()) << netease.errors().front();
    EXPECT_TRUE(qq.errors().empty()) << qq.errors().front();
  }

  // Stores a login as the login routes do: file and memory.
  void login(std::string_view provider, std::string_view cookie) {
    ASSERT_TRUE(save_provider_cookie(server->state(), provider, cookie, true));
  }

  RouteReply get(const std::string& path) const {
    auto r = server->get(path);
    EXPECT_TRUE(r) << path;
    if (!r) return {};
    return RouteReply{r->status, json::parse(r->body, nullptr, false), r->body, r->headers};
  }

  std::size_t upstream_calls() const { return netease.calls().size() + qq.calls().size(); }
};

}  // namespace qb::server
