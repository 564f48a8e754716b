// QQ Music user playlists and playlist tracks through the real router.

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "catalog_server.hpp"
#include "routes/playlists.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

constexpr const char* kCreatedPath = "/rsc/fcgi-bin/fcg_user_created_diss";
constexpr const char* kCollectedPath = "/fav/fcgi-bin/fcg_get_profile_order_asset.fcg";
constexpr const char* kTracksPath = "/qzone/fcg-bin/fcg_ucc_getcdinfo_byids_cp.fcg";
// The stored account number has a leading "o" and zeros. The routes use it as 12345 in the answer
// and in queries, while the cookie header goes out exactly as written here.
constexpr const char* kQqLogin = "uin=o0012345; qm_keyst=KEY; login_type=1";

// The body is turned into text once, when the handler is set, and the handler owns that copy.
// Tests call this again for the same path to change the reply midway. The HTTP status is set apart
// from the body, so a readable body can come with an error status.
void serve(QqFake& qq, const char* path, json body, int status = 200) {
  qq.upstream().on("GET", path, [body = body.dump(), status](const FakeRequest&) { return FakeResponse::json(body, status); });
}

// The record expected for one playlist. Id, name and counts are json values because the route
// keeps the type the service used: 12 and "21" are both valid ids. Members without a source are
// null.
json playlist(json id, json name, bool subscribed, json cover = nullptr, json creator = nullptr, json plays = nullptr,
              json count = nullptr) {
  return json{{"cover", cover},      {"creator", creator}, {"id", id},          {"name", name},
              {"playCount", plays},  {"provider", "qq"},   {"source", "qq"},    {"specialType", 0},
              {"subscribed", subscribed}, {"trackCount", count}};
}

TEST(QqUserPlaylists, WithoutAccountNumberOrPlaybackKeyNothingIsAsked) {
  // In order: no cookie, an account without a playback key, a key without an account, and an
  // account number that is empty once "o0" is stripped.
  for (const char* cookie : {"", "uin=12345; p_skey=x", "qm_keyst=KEY", "uin=o0; qm_keyst=KEY"}) {
    CatalogServer s("", cookie);
    auto r = s.get("/api/qq/user/playlists");
    EXPECT_EQ(r.status, 200) << cookie;
    EXPECT_EQ(r.body, (json{{"loggedIn", false}, {"playlists", json::array()}, {"provider", "qq"}})) << cookie;
    // The login is decided from the cookie alone, before the service is contacted.
    EXPECT_TRUE(s.qq.upstream().requests().empty()) << cookie;
  }
}

TEST(QqUserPlaylists, CreatedThenCollectedListsAreMappedFilteredAndSentWithTheStoredCookie) {
  CatalogServer s("", kQqLogin);
  // "dissid" is preferred to "tid", so the first id is 11 and not 99; a null "dissid" drops the
  // item even with a "tid" beside it. Also dropped are the background-music list, the numeric id
  // 0, an empty or non-text "diss_name", an item without an id and one that is no object. An empty
  // "diss_name" does not fall back to "name".
  serve(s.qq, kCreatedPath, json::parse(R"({"code":0,"data":{"disslist":[
      {"dissid":11,"tid":99,"diss_name":"Mine","diss_cover":"https://q.invalid/11.jpg","hostname":"Me","listen_num":5,"song_cnt":3},
      {"tid":12,"dissname":"By tid","logo":"l","nick":"N","visitnum":"7","songnum":2},
      {"dissid":13,"diss_name":"我的QZone背景音乐","song_cnt":1},
      {"dissid":0,"diss_name":"Zero"},
      {"dissid":null,"tid":14,"diss_name":"Null id"},
      {"dissid":15,"diss_name":"","name":"Empty name"},
      {"dissid":16,"diss_name":7},
      {"diss_name":"No id"},
      "not an item"
  ]}})"));
  // The text id "0" is kept although the number 0 is not. Id 11 was already in the created list,
  // so its second appearance is dropped and the first one, not subscribed, stands.
  serve(s.qq, kCollectedPath, json::parse(R"({"code":0,"data":{"cdlist":[
      {"dissid":"0","dissname":"Text zero","picurl":"p","nickname":"C","play_count":1,"total_song_num":9},
      {"dissid":11,"dissname":"Mine again"},
      {"id":"21","title":"Collected","cover":"c","creator":"X","song_count":4}
  ]}})"));

  auto r = s.get("/api/qq/user/playlists");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["loggedIn"], true);
  EXPECT_EQ(r.body["provider"], "qq");
  EXPECT_EQ(r.body["user"], "12345");
  // Created lists come first, then collected ones, each in the service's order. Play counts keep
  // their type too, so "7" stays text.
  const json expected = json::array({
      playlist(11, "Mine", false, "https://q.invalid/11.jpg", "Me", 5, 3),
      playlist(12, "By tid", false, "l", "N", "7", 2),
      playlist("0", "Text zero", true, "p", "C", 1, 9),
      playlist("21", "Collected", true, "c", "X", nullptr, 4),
  });
  EXPECT_EQ(r.body["playlists"], expected);

  auto created = s.qq.upstream().last(kCreatedPath);
  ASSERT_TRUE(created);
  // The query is compared as one string, so the order of the parameters counts as well as their
  // values.
  EXPECT_EQ(created->query,
            "hostUin=0&hostuin=12345&sin=0&size=200&g_tk=5381&loginUin=12345&format=json&inCharset=utf8"
            "&outCharset=utf-8&platform=yqq.json&needNewCode=0");
  auto collected = s.qq.upstream().last(kCollectedPath);
  ASSERT_TRUE(collected);
  EXPECT_EQ(collected->query, "ct=20&cid=205360956&userid=12345&reqtype=3&sin=0&ein=80");
  for (const auto& req : {*created, *collected}) {
    EXPECT_EQ(req.headers.find("cookie"), kQqLogin);
    EXPECT_EQ(req.headers.find("referer"), s.qq.base_url() + "/portal/profile.html");
  }
}

TEST(QqUserPlaylists, EachReplyIsReadOnItsOwnAndAFailedOneAddsNothing) {
  // A login with wxuin and wxskey is accepted in place of uin and qm_keyst.
  CatalogServer s("", "wxuin=777; wxskey=W; login_type=2");
  // disslist wins over cdlist, and the presence of cdlist marks the lists collected.
  serve(s.qq, kCreatedPath, json::parse(R"({"data":{"disslist":[{"dissid":1,"diss_name":"A"}],"cdlist":[{"dissid":2,"diss_name":"B"}]}})"),
        500);
  // A single object in place of the list adds nothing and is no failure.
  serve(s.qq, kCollectedPath, json::parse(R"({"data":{"cdlist":{"dissid":3}}})"));
  auto r = s.get("/api/qq/user/playlists");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["user"], "777");
  // The created reply came with status 500 and is listed all the same: this route reads the body
  // whatever the status.
  EXPECT_EQ(r.body["playlists"], json::array({playlist(1, "A", true)}));

  // disslist present but not a list: no fall-back to cdlist.
  serve(s.qq, kCreatedPath, json::parse(R"({"data":{"disslist":null,"cdlist":[{"dissid":2,"diss_name":"B"}]}})"));
  // With one list unusable and the other call dropped, the answer is still 200 with no playlists.
  s.qq.upstream().on("GET", kCollectedPath, [](const FakeRequest&) { return dropped(); });
  r = s.get("/api/qq/user/playlists");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["playlists"], json::array());

  // One endpoint unreadable: the other still lists.
  serve(s.qq, kCreatedPath, json::parse(R"({"data":{"disslist":[{"dissid":1,"diss_name":"A"}]}})"));
  s.qq.upstream().on("GET", kCollectedPath,
                     [](const FakeRequest&) { return FakeResponse::text(200, "<html>login</html>", "text/html"); });
  r = s.get("/api/qq/user/playlists");
  ASSERT_EQ(r.status, 200);
  // The same item as before, now not subscribed, because this reply has no "cdlist".
  EXPECT_EQ(r.body["playlists"], json::array({playlist(1, "A", false)}));
}

TEST(QqPlaylistTracks, AnswersTheHeadAndTheSongsThatHaveANameAndAMid) {
  CatalogServer s("", kQqLogin);
  // Of the four songs, the one without a mid and the one without a name key are left out. An empty
  // name is enough to be kept, so M1 and M2 remain. Only the first entry of "cdlist" is read.
  serve(s.qq, kTracksPath, json::parse(R"({"code":0,"cdlist":[{"dissname":"List","diss_name":"other","logo":"L",
      "songlist":[{"mid":"M1","name":"One","interval":1},{"name":"No mid"},{"mid":"M2","name":""},{"mid":"M3"}]},
      {"dissname":"second cd is ignored"}]})"));

  // Both parameters are given with different values; "id" wins, as the query sent on shows.
  auto r = s.get("/api/qq/playlist/tracks?id=7001&disstid=9");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["loggedIn"], true);
  EXPECT_EQ(r.body["provider"], "qq");
  // "trackCount" is 2, the songs kept, not the four received. The id is the request's own text,
  // and "dissname" wins over "diss_name".
  EXPECT_EQ(r.body["playlist"], (json{{"cover", "L"}, {"id", "7001"}, {"name", "List"}, {"provider", "qq"}, {"trackCount", 2}}));
  ASSERT_EQ(r.body["tracks"].size(), 2u);
  EXPECT_EQ(r.body["tracks"][0]["mid"], "M1");
  // The service gives seconds and the track carries milliseconds: interval 1 becomes 1000.
  EXPECT_EQ(r.body["tracks"][0]["duration"], 1000);
  // A track without a cover has empty text, whereas the playlist head uses null.
  EXPECT_EQ(r.body["tracks"][0]["cover"], "");
  EXPECT_EQ(r.body["tracks"][1]["mid"], "M2");

  auto sent = s.qq.upstream().last(kTracksPath);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->query,
            "type=1&utf8=1&disstid=7001&loginUin=12345&format=json&inCharset=utf8&outCharset=utf-8&notice=0"
            "&platform=yqq.json&needNewCode=0");
  EXPECT_EQ(sent->headers.find("cookie"), kQqLogin);
  EXPECT_EQ(sent->headers.find("referer"), s.qq.base_url() + "/n/yqq/playlist");

  // "disstid" stands in only for an absent "id", and is form-encoded.
  r = s.get("/api/qq/playlist/tracks?disstid=a%20b%26c");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(s.qq.upstream().last(kTracksPath)->params["disstid"], "a b&c");
  EXPECT_EQ(r.body["playlist"]["id"], "a b&c");

  // No cdlist: an empty head.
  serve(s.qq, kTracksPath, json{{"code", 0}});
  r = s.get("/api/qq/playlist/tracks?id=7001");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["playlist"], (json{{"cover", nullptr}, {"id", "7001"}, {"name", nullptr}, {"provider", "qq"}, {"trackCount", 0}}));
  EXPECT_EQ(r.body["tracks"], json::array());
}

TEST(QqPlaylistTracks, LoginIsCheckedBeforeTheIdAndFailuresAnswer502) {
  {
    // An account number without a playback key counts as logged out, as for the playlists. The
    // request without an id gets this answer and not a 400, which fixes the order of the two
    // checks.
    CatalogServer s("", "uin=12345");
    for (const char* query : {"?id=7001", ""}) {
      auto r = s.get(std::string("/api/qq/playlist/tracks") + query);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, (json{{"loggedIn", false}, {"provider", "qq"}, {"tracks", json::array()}}));
    }
    EXPECT_TRUE(s.qq.upstream().requests().empty());
  }
  CatalogServer s("", kQqLogin);
  // An "id" that is present but empty is a missing id; the "disstid" of 9 beside it is not used.
  for (const char* query : {"", "?id=&disstid=9", "?disstid="}) {
    auto r = s.get(std::string("/api/qq/playlist/tracks") + query);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body, (json{{"error", "Missing QQ playlist id"}, {"tracks", json::array()}})) << query;
  }
  EXPECT_TRUE(s.qq.upstream().requests().empty());

  // Here an HTTP error status fails the request, unlike the playlist route, which reads the body
  // anyway.
  serve(s.qq, kTracksPath, json{{"code", -1}}, 404);
  auto r = s.get("/api/qq/playlist/tracks?id=7001");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["tracks"], json::array());
  const std::string error = r.body["error"].get<std::string>();
  EXPECT_NE(error.find("404"), std::string::npos) << error;
  // The account number is part of the query sent to the service, so an error text that quoted the
  // request's address would reveal it.
  EXPECT_EQ(error.find("12345"), std::string::npos) << "no account number in error texts: " << error;

  s.qq.upstream().on("GET", kTracksPath, [](const FakeRequest&) { return FakeResponse::text(200, "oops"); });
  r = s.get("/api/qq/playlist/tracks?id=7001");
  EXPECT_EQ(r.status, 502);
  EXPECT_TRUE(r.body["error"].is_string());
}

}  // namespace
}  // namespace qb::test
