// GET /api/discover/home: recommended playlists, then toplists, cut to ten; never a failure.

#include <gtest/gtest.h>

#include <chrono>

#include "catalog_server.hpp"
#include "quillbeat/test/music_fixtures.hpp"

namespace qb::test {
namespace {

using nlohmann::json;
namespace fx = fixtures;

// Scripts the two upstream lists behind the home page, either of which may fail, and checks the
// shelf built from them. The helpers produce expected ids, a failing endpoint and the current
// time. The tests cover how the shelf is filled and cut, the form of its entries and the order of
// the requests, and what is logged when one part cannot be read. The answer is 200 in every case.
constexpr const char* kRecommendPath = "/api/link/page/rcmd/resource/show";
constexpr const char* kToplistPath = "/api/toplist/detail/v2";

std::vector<std::string> shelf_ids(const json& body) {
  std::vector<std::string> ids;
  // Reading the id as a string throws for a number, so this also requires ids to be texts, those
  // of toplists included.
  for (const auto& p : body["playlists"]) ids.push_back(p["id"].get<std::string>());
  return ids;
}

// The upper end is excluded: names("b0r", 0, 10) gives b0r0 to b0r9.
std::vector<std::string> names(const char* prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

void fail(NeteaseFake& fake, const char* path) {
  fake.on(path, [](const NeteaseCall&) { return FakeResponse::text(500, "<html>busy</html>", "text/html"); });
}

// Uses the system clock because the result is compared with a timestamp in the reply that counts
// from the epoch.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(DiscoverHome, ShelfTakesRecommendationsThenUpToFourToplistsCutToTen) {
  CatalogServer s;
  struct Case {
    const char* what;
    std::optional<std::size_t> recommended;  // nothing: the request fails
    std::optional<std::size_t> toplists;
    std::vector<std::string> expected;
  };
  // At most four toplists are added before the cut to ten. Seven recommendations and four toplists
  // make 11, so toplist 4 is dropped; twelve recommendations leave no room for toplists. If one
  // source fails, the other fills the shelf alone.
  const Case cases[] = {
      {"12 recommended", 12, 30, names("b0r", 0, 10)},
      {"7 recommended, 30 toplists",
       7,
       30,
       {"b0r0", "b0r1", "b0r2", "b0r3", "b0r4", "b0r5", "b0r6", "1", "2", "3"}},
      {"recommendations fail", std::nullopt, 30, {"1", "2", "3", "4"}},
      {"two toplists only", 2, 2, {"b0r0", "b0r1", "1", "2"}},
      {"toplists fail", 3, std::nullopt, {"b0r0", "b0r1", "b0r2"}},
      {"both fail", std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    if (c.recommended)
      s.netease.reply(kRecommendPath, fx::netease_recommend_reply({*c.recommended}));
    else
      fail(s.netease, kRecommendPath);
    if (c.toplists)
      s.netease.reply(kToplistPath, fx::netease_toplist_reply({names("T", 0, static_cast<int>(*c.toplists))}));
    else
      fail(s.netease, kToplistPath);

    // The times before and after the call enclose updatedAt. The t in the query is far outside
    // that span, so it cannot be the source.
    const auto before = now_ms();
    auto r = s.get("/api/discover/home?t=1700000000000");
    const auto after = now_ms();
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(shelf_ids(r.body), c.expected) << c.what;
    EXPECT_EQ(r.body["dailySongs"], json::array()) << c.what;
    EXPECT_EQ(r.body["podcasts"], json::array()) << c.what;
    EXPECT_EQ(r.body["loggedIn"], false) << c.what;
    EXPECT_EQ(r.body["mode"], "starter") << c.what;
    // Presence is tested first because indexing a missing member of a mutable JSON object would
    // create it as null and pass.
    EXPECT_TRUE(r.body.contains("user") && r.body["user"].is_null()) << c.what;
    ASSERT_TRUE(r.body["updatedAt"].is_number_unsigned()) << c.what;
    EXPECT_GE(r.body["updatedAt"].get<std::uint64_t>(), before);
    EXPECT_LE(r.body["updatedAt"].get<std::uint64_t>(), after);
    EXPECT_EQ(r.body.size(), 7u) << r.body.dump();
  }
  EXPECT_TRUE(s.netease.errors().empty());
}

TEST(DiscoverHome, EntriesCarryFourTextsAndRequestsGoOutOneAfterTheOtherWithoutLogin) {
  // A login is stored so that its absence from both upstream requests means something.
  CatalogServer s(kNeteaseSession);
  s.netease.reply(kRecommendPath, fx::netease_recommend_reply({1}));
  json toplists = fx::netease_toplist_reply({{"Hot", "New"}});
  // The second toplist loses its cover; the entry must stay, with an empty text in place of null.
  toplists["data"][0]["list"][1].erase("coverUrl");
  s.netease.reply(kToplistPath, toplists);

  auto r = s.get("/api/discover/home");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.find("cache-control"), "no-store, no-cache, must-revalidate");
  EXPECT_EQ(r.body["playlists"],
            json::parse(R"([
              {"cover":"https://p.invalid/b0r0.jpg","id":"b0r0","name":"title b0r0","source":"推荐歌单"},
              {"cover":"https://p.invalid/Hot.jpg","id":"1","name":"Hot","source":"排行榜"},
              {"cover":"","id":"2","name":"New","source":"排行榜"}])"));

  auto calls = s.netease.calls();
  // Asserted before indexing. The fake records requests in order of arrival, so the
  // recommendations come first.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, kRecommendPath);
  EXPECT_EQ(calls[1].path, kToplistPath);
  // The shelf is a visitor's: the stored NetEase login never travels with it.
  for (const auto& call : calls)
    EXPECT_EQ(call.request.headers.find("cookie").value_or("").find("MUSIC_U"), std::string_view::npos);
  EXPECT_TRUE(s.netease.errors().empty());
}

// A toplist entry of another kind (a web page) among normal ones: the normal ones stay.
TEST(DiscoverHome, ToplistEntryOfAnotherKindIsSkipped) {
  CatalogServer s;
  // This error reply makes the recommendations fail, so the shelf consists of toplists alone and
  // there is one failure to log.
  s.netease.reply(kRecommendPath, fx::netease_error(301));
  json reply = fx::netease_toplist_reply({{"t1", "t2"}});
  auto& list = reply["data"][0]["list"];
  // Placed between the two normal entries, so a reader that stopped at the odd one would lose t2.
  list.insert(list.begin() + 1, json{{"targetType", "H5"}, {"id", 0}, {"tracks", nullptr}, {"url", "https://h5.invalid/"}});
  s.netease.reply(kToplistPath, reply);
  std::vector<std::string> lines;
  s.server->state().log.capture([&](std::string_view line) { lines.emplace_back(line); });
  auto r = s.get("/api/discover/home");
  // The capture writes into a local vector that is destroyed before the server, so it has to be
  // removed while the vector still exists.
  s.server->state().log.capture(nullptr);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(shelf_ids(r.body), (std::vector<std::string>{"1", "2"}));
  // The failed recommendations are logged; the skipped entry is not a failure.
  ASSERT_EQ(lines.size(), 1u);
  // The line names both the route and the upstream path, which tells the failed source from the
  // toplists.
  EXPECT_NE(lines[0].find("GET /api/discover/home: reply of /api/link/page/rcmd/resource/show does not decode"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace qb::test
