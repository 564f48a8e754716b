// Every route that reads an outside service, against a service that answers with what a broken
// or hostile host could send: nesting 100,000 deep, a 60 MiB body, members of the wrong kinds,
// an HTML page, an SVG image. The server must live through each, answer in bounded size, refuse
// cleanly (or fall back where the route's rules say so), and never pass the hostile bytes on.
// Memory is measured by bench/reliability_soak.py, not here.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbeat/common/files.hpp"
#include "quillbeat/common/text.hpp"
#include "quillbeat/test/fake_upstream.hpp"
#include "quillbeat/test/test_server.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

enum class Hostile { Deep, Huge, WrongMembers, WrongKind, Html, Svg };

const char* name_of(Hostile h) {
  switch (h) {
    case Hostile::Deep: return "nested 100,000 deep";
    case Hostile::Huge: return "60 MiB";
    case Hostile::WrongMembers: return "members of the wrong kinds";
    case Hostile::WrongKind: return "an array where an object belongs";
    case Hostile::Html: return "an HTML page";
    case Hostile::Svg: return "an SVG image";
  }
  return "";
}

// Bytes of each reply that must never come back through the server.
constexpr const char* kMarkers[] = {"[[[[[[[[", "0,0,0,0,0,0", "<script", "<svg", "hostile-member"};

FakeResponse hostile_reply(Hostile h) {
  FakeResponse r;
  r.headers.add("Content-Type", "application/json");
  switch (h) {
    case Hostile::Deep:
      r.body = std::string(100'000, '[') + std::string(100'000, ']');
      break;
    case Hostile::Huge: {
      // Sent chunked, with no length to refuse it by: only reading it shows its size.
      static const std::string zeros = [] {
        std::string piece;
        while (piece.size() < 64 * 1024) piece += "0,";
        return piece;
      }();
      auto left = std::make_shared<int>(60 * 16);
      r.next_chunk = [left]() -> std::optional<std::string> {
        if ((*left)-- <= 0) return std::nullopt;
        return *left == 60 * 16 - 1 ? "[" + zeros : zeros;
      };
      break;
    }
    case Hostile::WrongMembers:
      r.body = R"({"code":"200","status":"success","data":[null,1,"hostile-member"],"result":"hostile-member",)"
               R"("songs":{"0":1},"playlist":[1],"profile":"p","account":7,"djRadio":[],"radio":"r","programs":{"a":1},)"
               R"("ids":"1,2","lrc":[],"tlyric":7,"current":"hostile-member","lat":"x","lon":[],"req_0":[],"req":{"data":7},)"
               R"("comment":{"commentlist":"x","commenttotal":{}},"hot_comment":[],"info":{"x":1},"version":["2"],)"
               R"("assets":"x","qrcode":7,"unikey":{},"key":[],"list":7,"singer":{"data":"x"},"userid":{},"token":[],)"
               R"("play_url":{},"url":7,"candidates":"x","content":7,"message":{"deep":"hostile-member"}})";
      break;
    case Hostile::WrongKind:
      r.body = R"([1,"hostile-member",null,{"code":200}])";
      break;
    case Hostile::Html:
      r.headers.items.clear();
      r.headers.add("Content-Type", "text/html; charset=utf-8");
      r.body = "<!doctype html><script>fetch('/api/logout',{method:'POST'})</script>";
      break;
    case Hostile::Svg:
      r.headers.items.clear();
      r.headers.add("Content-Type", "image/svg+xml");
      r.body = "<svg xmlns='http://www.w3.org/2000/svg' onload='fetch(\"/api/user-settings\")'/>";
      break;
  }
  return r;
}

struct RouteCase {
  const char* method;
  const char* target;  // "@" stands for the hostile host's base address (the media routes)
  const char* body;    // nullptr: none
  // The route's rules answer 200 with a fallback when the service's reply is unusable (a
  // login status falls back to the stored cookie, the weather radio to a default mood, a Kugou
  // address lookup to "not playable"): it may answer 200, never with the hostile bytes.
  bool falls_back = false;
};

const RouteCase kRoutes[] = {
    // NetEase catalog (client library) and account (account client)
    {"GET", "/api/search?keywords=a", nullptr},
    {"GET", "/api/lyric?id=1", nullptr},
    {"GET", "/api/discover/home", nullptr, true},
    {"GET", "/api/song/url?id=1", nullptr},
    {"GET", "/api/playlist/tracks?id=1", nullptr},
    {"GET", "/api/user/playlists", nullptr},
    {"GET", "/api/song/like/check?ids=1", nullptr},
    {"POST", "/api/song/like", R"({"id":1,"like":true})"},
    {"POST", "/api/playlist/create", R"({"name":"x"})"},
    {"POST", "/api/playlist/add-song", R"({"pid":1,"ids":"2"})"},
    {"GET", "/api/song/comments?id=1", nullptr},
    {"GET", "/api/artist/detail?id=1", nullptr},
    {"GET", "/api/login/status", nullptr, true},
    {"GET", "/api/login/qr/key", nullptr},
    // QQ Music
    {"GET", "/api/qq/search?keywords=a", nullptr},
    {"GET", "/api/qq/lyric?mid=m", nullptr},
    {"GET", "/api/qq/song/url?mid=m", nullptr},
    {"GET", "/api/qq/artist/detail?mid=m", nullptr},
    {"GET", "/api/qq/song/comments?id=1&mid=m", nullptr},
    {"GET", "/api/qq/user/playlists", nullptr, true},
    {"GET", "/api/qq/playlist/tracks?id=1", nullptr},
    {"GET", "/api/qq/login/status", nullptr, true},
    {"GET", "/api/qq/login/qr/key", nullptr},
    // Kugou
    {"GET", "/api/kugou/login/status", nullptr, true},
    {"GET", "/api/kugou/login/qr/key", nullptr},
    {"GET", "/api/kugou/login/qr/check?key=abc", nullptr},
    {"GET", "/api/kugou/user/playlists", nullptr},
    {"GET", "/api/kugou/playlist/tracks?id=1", nullptr},
    {"GET", "/api/kugou/song/like/check?ids=ABC", nullptr},
    {"POST", "/api/kugou/song/like", R"({"hash":"ABC","like":true})"},
    {"GET", "/api/kugou/song/url?hash=ABC", nullptr, true},
    {"GET", "/api/kugou/lyric?hash=ABC", nullptr, true},
    // podcasts, weather, updates
    {"GET", "/api/podcast/search?keywords=a", nullptr},
    {"GET", "/api/podcast/hot", nullptr},
    {"GET", "/api/podcast/detail?id=1", nullptr},
    {"GET", "/api/podcast/programs?id=1", nullptr},
    {"GET", "/api/podcast/my", nullptr},
    {"GET", "/api/podcast/my/items", nullptr},
    {"GET", "/api/weather/ip-location", nullptr},
    {"GET", "/api/weather/radio", nullptr, true},
    {"GET", "/api/update/latest", nullptr},
    {"POST", "/api/update/download", nullptr},
    {"POST", "/api/update/patch", nullptr},
    // media
    {"GET", "/api/audio?url=@/a.mp3", nullptr},
    {"GET", "/api/cover?url=@/c.jpg", nullptr},
};

class HostileUpstream : public ::testing::Test {
 protected:
  void SetUp() override {
    upstream_.on_any([this](const FakeRequest& request) {
      // The NetEase login check passes, so the account routes go on to the call they exist for.
      if (request.path.ends_with("/w/nuser/account/get"))
        return FakeResponse::json(
            json{{"code", 200}, {"account", {{"id", 7}}}, {"profile", {{"userId", 7}, {"nickname", "n"}}}}.dump());
      return hostile_reply(mode_.load());
    });
    ServiceSettings settings;
    const std::string http = upstream_.base_url();
    const ServiceSettings defaults;
    for (const auto& [role, base] : defaults.endpoints()) {
      const bool socket = base.starts_with("ws");
      ASSERT_TRUE(settings.set_endpoint(role, socket ? "ws" + http.substr(4) : http)) << role;
    }
    server_ = std::make_unique<TestServer>(settings, [](const std::filesystem::path& data) {
      ASSERT_TRUE(files::write_atomic(data / ".cookie", "MUSIC_U=u1; __csrf=c1"));
      ASSERT_TRUE(files::write_atomic(data / ".qq-cookie", "uin=12345; qqmusic_key=Q_H_L_key"));
      ASSERT_TRUE(files::write_atomic(
          data / ".kugou-cookie",
          "userid=42; token=tk1; KUGOU_API_GUID=abc; KUGOU_API_MID=191415658344158766168031473277922803570; "
          "KUGOU_API_MAC=309e04167805; KUGOU_API_DEV=34c2de0ee7daf95e"));
    });
  }

  FakeUpstream upstream_;
  std::atomic<Hostile> mode_{Hostile::Deep};
  std::unique_ptr<TestServer> server_;
};

TEST_F(HostileUpstream, EveryRouteLivesAnswersBoundedAndNeverPassesTheRepliesOn) {
  for (Hostile hostile : {Hostile::Deep, Hostile::Huge, Hostile::WrongMembers, Hostile::WrongKind, Hostile::Html,
                          Hostile::Svg}) {
    mode_ = hostile;
    for (const RouteCase& route : kRoutes) {
      std::string target = route.target;
      if (auto at = target.find('@'); at != std::string::npos)
        target.replace(at, 1, text::url_encode_component(upstream_.base_url()));
      const std::string what = std::string(route.method) + " " + route.target + " <- " + name_of(hostile);
      http::Headers headers;
      if (route.body) headers.add("Content-Type", "application/json");
      auto r = server_->request(route.method, target,
                                route.body ? std::optional<std::string>(route.body) : std::nullopt, headers);
      ASSERT_TRUE(r) << what << ": " << r.error().message;
      EXPECT_LT(r->body.size(), 64u * 1024) << what;
      for (const char* marker : kMarkers) EXPECT_EQ(r->body.find(marker), std::string::npos) << what << ": " << marker;
      EXPECT_EQ(r->body.find("INTERNAL_ERROR"), std::string::npos) << what << ": a handler fault";

      const bool media = target.starts_with("/api/audio") || target.starts_with("/api/cover");
      const bool unusable = hostile != Hostile::WrongMembers && hostile != Hostile::WrongKind;
      if (media) {
        // Nothing here is audio or an image.
        EXPECT_EQ(r->status, 502) << what;
        EXPECT_EQ(r->headers.find("x-content-type-options"), "nosniff") << what;
      } else {
        EXPECT_TRUE(json::accept(r->body)) << what << ": " << r->body.substr(0, 200);
        if (unusable && !route.falls_back) {
          EXPECT_GE(r->status, 400) << what << ": " << r->body.substr(0, 300);
        } else {
          EXPECT_TRUE(r->status == 200 || r->status >= 400) << what;
        }
      }
      auto alive = server_->get("/api/app/version");
      ASSERT_TRUE(alive && alive->status == 200) << what << ": the server is gone";
    }
  }
}

// The request bodies the server parses, nested past the reader's limit.
TEST_F(HostileUpstream, DeeplyNestedRequestBodiesAreRefused) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string deep_member = R"({"key":"k1","map":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  for (const char* path : {"/api/beatmap/cache", "/api/user-settings", "/api/song/like", "/api/playlist/create",
                           "/api/playlist/add-song", "/api/kugou/song/like", "/api/login/cookie",
                           "/api/qq/login/cookie", "/api/kugou/login/cookie"}) {
    for (const std::string* body : {&deep, &deep_member}) {
      auto r = server_->request("POST", path, *body);
      ASSERT_TRUE(r) << path;
      EXPECT_GE(r->status, 400) << path << ": " << r->body;
      EXPECT_LT(r->status, 500) << path << ": " << r->body;
      auto alive = server_->get("/api/app/version");
      ASSERT_TRUE(alive && alive->status == 200) << path << ": the server is gone";
    }
  }
  EXPECT_FALSE(std::filesystem::exists(server_->data_dir() / "beatmaps" / "k1.json"));
}

}  // namespace
}  // namespace qb::test
