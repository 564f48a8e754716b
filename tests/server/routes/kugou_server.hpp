#pragma once
// The real API server in-process against the Kugou fake (and the NetEase and QQ Music fakes,
// for the account routes), with the stored Kugou cookie a test asks for.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog_server.hpp"
#include "quillbeat/common/files.hpp"
#include "quillbeat/test/kugou_fake.hpp"

namespace qb::test {

class KugouTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  // A request a fake could not read (bad signature, key or headers) fails the test.
  void TearDown() override {
    for (const auto& error : kugou.errors()) ADD_FAILURE() << "Kugou fake: " << error;
    for (const auto& error : netease.errors()) ADD_FAILURE() << "NetEase fake: " << error;
    for (const auto& error : qq.errors()) ADD_FAILURE() << "QQ Music fake: " << error;
  }

  // (Re)starts the server with this Kugou cookie file ("" writes none).
  void start(std::string kugou_cookie = "") {
    server.reset();
    ServiceSettings settings;
    netease.configure(settings);
    qq.configure(settings);
    kugou.configure(settings);
    server = std::make_unique<TestServer>(settings, [&](const std::filesystem::path& data) {
      if (!kugou_cookie.empty()) {
        ASSERT_TRUE(files::write_atomic(data / ".kugou-cookie", kugou_cookie));
      }
    });
  }

  void login(server::Provider provider, std::string_view cookie) const {
    ASSERT_TRUE(qb::server::save_provider_cookie(server->state().cookies, provider, cookie, true));
  }
  std::string stored(server::Provider provider) const { return server->state().cookie(provider); }
  std::string file(const char* name) const {
    auto text = files::read_file(server->data_dir() / name);
    return text ? *text : std::string("<missing>");
  }

  RouteReply call(std::string method, const std::string& path_and_query, std::optional<std::string> body = std::nullopt,
                  http::Headers headers = {}) const {
    return call_route(*server, std::move(method), path_and_query, std::move(body), std::move(headers));
  }
  RouteReply get(const std::string& path_and_query) const { return call("GET", path_and_query); }
  RouteReply post(const std::string& path, const nlohmann::json& body) const {
    return call("POST", path, body.dump(), json_type());
  }

  // Serves a cloud list: `page(n)` gives the items of page n (1-based), `total` goes to
  // "/data/count" (0: none).
  void serve_list(std::function<nlohmann::json(int page)> page, std::uint64_t total = 0,
                  nlohmann::json data = nlohmann::json::object()) {
    kugou.on(KugouFake::kListFiles, [page, total, data](const KugouCall& c) {
      nlohmann::json reply_data = data;
      if (total) reply_data["count"] = total;
      const int n = std::stoi(c.params.at("page"));
      return FakeResponse::json(nlohmann::json{{"status", 1}, {"data", reply_data}, {"info", page(n)}}.dump());
    });
  }

  NeteaseFake netease;
  QqFake qq;
  KugouFake kugou;
  std::unique_ptr<TestServer> server;
};

// A logged-in Kugou cookie with a stable device identity.
inline constexpr const char* kKugouSession =
    "userid=42; token=tk1; KUGOU_API_GUID=abc; KUGOU_API_MID=191415658344158766168031473277922803570; "
    "KUGOU_API_MAC=309e04167805; KUGOU_API_DEV=34c2de0ee7daf95e";
inline constexpr const char* kKugouMid = "191415658344158766168031473277922803570";

// Tracks "h<first>" .. "h<first + n - 1>", named.
inline nlohmann::json kugou_tracks(int first, int n) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = first; i < first + n; ++i)
    items.push_back({{"hash", "h" + std::to_string(i)}, {"name", "Song " + std::to_string(i)}, {"fileid", i}});
  return items;
}

}  // namespace qb::test
