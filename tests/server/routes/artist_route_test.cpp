// Artist views of both services through the real router.

#include <gtest/gtest.h>

#include "catalog_server.hpp"
#include "quillbeat/test/music_fixtures.hpp"

namespace qb::test {
namespace {

using nlohmann::json;
namespace fx = fixtures;

constexpr const char* kSingerModule = "music.musichallSinger.SingerInfoInter";
constexpr const char* kSongsModule = "music.musichallSong.SongListInter";

// An artist page takes two QQ calls, one for the singer and one for the songs, so both replies are
// set together. The default gives a singer without songs, and calling this again on the same fake
// replaces the earlier replies.
void qq_singer_replies(QqFake& qq, json singer_info, std::vector<json> songs = {}) {
  qq.reply(kSingerModule, "GetSingerDetail", std::move(singer_info));
  qq.reply(kSongsModule, "GetSingerSongList", fx::qq_singer_songs_entry(std::move(songs), 100));
}

TEST(QqArtistDetail, AnswersTheSingerAndTheSongsAsPageRecords) {
  // A stored QQ login makes no difference: the singer request carries none.
  CatalogServer s("", "uin=o0123; qm_keyst=KEY");
  qq_singer_replies(s.qq, fx::qq_singer_info_entry({fx::qq_singer("S1", "Singer", "PM", json{{"pic", "https://q.invalid/s.jpg"}})}),
                    {fx::qq_song("m1", "One", {{"S1", "Singer"}, {"S2", "Guest"}}), fx::qq_song("m2", "Two", {})});

  auto r = s.get("/api/qq/artist/detail?mid=S1&limit=36");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["artist"], json::parse(R"({"avatar":"https://q.invalid/s.jpg","brief":"About","id":"S1","mid":"S1","name":"Singer"})"));
  EXPECT_EQ(r.body["id"], "S1");
  EXPECT_EQ(r.body["provider"], "qq");
  ASSERT_EQ(r.body["songs"].size(), 2u);
  const json& one = r.body["songs"][0];
  EXPECT_EQ(one["id"], "m1");
  EXPECT_EQ(one["mid"], "m1");
  EXPECT_EQ(one["source"], "qq");
  // All singers are joined into the text, but artistId is the first one's alone. The second song
  // has no singers and gets an empty text, not null.
  EXPECT_EQ(one["artist"], "Singer / Guest");
  EXPECT_EQ(one["artistId"], "S1");
  EXPECT_EQ(r.body["songs"][1]["artist"], "");

  auto calls = s.qq.calls(kSongsModule, "GetSingerSongList");
  ASSERT_EQ(calls.size(), 1u);
  // The page limit goes out as num, and the list is asked for from its start.
  EXPECT_EQ(calls[0].param, (json{{"begin", 0}, {"num", 36}, {"order", 1}, {"singerMid", "S1"}}));
  // The server holds a login with a uin, so these checks would fail if it reached the request. The
  // cookie header may be absent or empty, which value_or treats alike.
  EXPECT_FALSE(calls[0].comm.contains("uin"));
  EXPECT_FALSE(calls[0].comm.contains("g_tk"));
  EXPECT_EQ(calls[0].request.headers.find("cookie").value_or(""), "");
  EXPECT_EQ(s.qq.calls(kSingerModule, "GetSingerDetail")[0].param["singer_mids"], json::array({"S1"}));
  EXPECT_TRUE(s.qq.errors().empty());
}

TEST(QqArtistDetail, LimitIsClampedAndTheRequestedIdIsEchoed) {
  CatalogServer s;
  // QQ Music reports the singer under another mid; without a picture the avatar comes from the pmid.
  qq_singer_replies(s.qq, fx::qq_singer_info_entry({fx::qq_singer("OTHER", "Singer", "PM9", fx::kAbsent)}));
  // The limit is held between 10 and 80, so 5 becomes 10 and 500 becomes 80. A value that is not
  // an unsigned number gives the default of 30: -1 is therefore 30, not the lower bound. %2B is an
  // encoded plus sign, and +40 reads as 40.
  struct Case {
    const char* query;
    std::uint64_t num;
  } cases[] = {{"limit=5", 10}, {"limit=500", 80}, {"limit=abc", 30}, {"", 30}, {"limit=%2B40", 40}, {"limit=-1", 30}};
  for (const auto& c : cases) {
    auto r = s.get(std::string("/api/qq/artist/detail?id=S1&") + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    // The outer id repeats what the caller asked for, while the artist record carries the mid from
    // the reply. A caller can thus match the answer to its request even when the two differ.
    EXPECT_EQ(r.body["id"], "S1");
    EXPECT_EQ(r.body["artist"]["id"], "OTHER");
    EXPECT_EQ(r.body["artist"]["mid"], "OTHER");
    EXPECT_EQ(r.body["artist"]["avatar"], "https://y.gtimg.cn/music/photo_new/T001R300x300M000PM9.jpg");
    // The fake keeps earlier calls, so the last one belongs to this round.
    EXPECT_EQ(s.qq.calls(kSongsModule, "GetSingerSongList").back().param["num"], c.num) << c.query;
  }
  // No singer: empty texts, songs as answered.
  qq_singer_replies(s.qq, fx::qq_singer_info_entry({}));
  auto r = s.get("/api/qq/artist/detail?mid=S1");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["artist"], json::parse(R"({"avatar":"","brief":"","id":"","mid":"","name":""})"));
}

TEST(QqArtistDetail, FailuresAnswer502WithTheLibraryText) {
  CatalogServer s;
  // An absent mid, an empty one and one of two encoded spaces all count as missing. In the second
  // query the empty mid is present, so id=S1 does not step in for it.
  for (const char* query : {"", "?mid=&id=S1", "?mid=%20%20"}) {
    auto r = s.get(std::string("/api/qq/artist/detail") + query);
    EXPECT_EQ(r.status, 502) << query;
    EXPECT_EQ(r.body, (json{{"error", "missing required id"}, {"songs", json::array()}})) << query;
  }
  // The id is checked before anything is sent to QQ.
  EXPECT_EQ(s.qq.request_count(), 0u);

  // An HTTP 200 with a body that is not JSON is reported in the same form as the other failures,
  // with an empty song list so that the page can still read songs.
  s.qq.reply_raw(FakeResponse::text(200, "<html>busy</html>", "text/html"));
  auto r = s.get("/api/qq/artist/detail?mid=S1");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "failed to connect to server"}, {"songs", json::array()}}));
}

constexpr const char* kArtistSongsPath = "/weapi/v1/artist/songs";

TEST(NeteaseArtistDetail, IdAndLimitFollowTheNumberRules) {
  CatalogServer s(kNeteaseSession);
  s.netease.reply(kArtistSongsPath, json{{"code", 200}, {"songs", json::array()}});
  // The id follows the same number rule as the limit: "+123" is 123, while "12a" or no id at all
  // gives 0. That 0 is not refused but sent on and echoed. The limit is again held between 10 and
  // 80 with a default of 30.
  struct Case {
    const char* query;
    std::uint64_t id, limit;
  } cases[] = {{"id=6452&limit=36", 6452, 36}, {"id=%2B123&limit=5", 123, 10}, {"id=12a&limit=200", 0, 80},
               {"id=6452", 6452, 30},          {"limit=x", 0, 30}};
  for (const auto& c : cases) {
    auto r = s.get(std::string("/api/artist/detail?") + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body["id"], c.id) << c.query;
    EXPECT_EQ(r.body["artist"]["id"], c.id) << c.query;
    json params = s.netease.calls(kArtistSongsPath).back().params;
    // The session's token is taken out so that the comparison covers just the parameters the route
    // sets. The comparison is exact, so an added parameter would fail it.
    params.erase("csrf_token");
    EXPECT_EQ(params, (json{{"id", c.id},
                            {"private_cloud", true},
                            {"work_type", 1},
                            {"order", "hot"},
                            {"offset", 0},
                            {"limit", c.limit}}))
        << c.query;
  }
  EXPECT_TRUE(s.netease.errors().empty());
}

TEST(NeteaseArtistDetail, SongsAreFoundAtTheTopOrUnderDataAndMappedAsNeteaseSongs) {
  CatalogServer s;
  const json one = fx::netease_song(186016, "晴天", {{6452, "A"}, {2, "B"}});
  const json two = fx::netease_song(7, "Two");
  // Whether songs is present at the top decides where to look, not whether it holds a list. In the
  // first case the top list wins over the one under data; in the third a null at the top still
  // wins and gives no songs. A code of 404 inside the reply leaves the HTTP status at 200 with an
  // empty list.
  struct Case {
    const char* what;
    json reply;
    std::vector<std::uint64_t> ids;
  } cases[] = {
      {"top level", {{"code", 200}, {"songs", {one, two}}, {"data", {{"songs", {two}}}}}, {186016, 7}},
      {"under data", {{"code", 200}, {"data", {{"songs", {two}}}}}, {7}},
      {"top-level null hides data", {{"songs", nullptr}, {"data", {{"songs", {two}}}}}, {}},
      {"none", {{"code", 404}}, {}},
  };
  for (const auto& c : cases) {
    s.netease.reply(kArtistSongsPath, c.reply);
    auto r = s.get("/api/artist/detail?id=6452");
    ASSERT_EQ(r.status, 200) << c.what;
    EXPECT_FALSE(r.body.contains("body")) << c.what << ": the reply is never echoed";
    // Comparing whole id lists checks the order of the songs as well as their number.
    std::vector<std::uint64_t> ids;
    for (const auto& song : r.body["songs"]) ids.push_back(song["id"].get<std::uint64_t>());
    EXPECT_EQ(ids, c.ids) << c.what;
    // Without an artist in the reply the id comes from the request and the other members are null.
    // The QQ route answers empty texts in that case.
    EXPECT_EQ(r.body["artist"], (json{{"avatar", nullptr}, {"brief", nullptr}, {"id", 6452}, {"name", nullptr}})) << c.what;
  }

  s.netease.reply(kArtistSongsPath,
                  json{{"artist", {{"name", "周杰伦"}, {"picUrl", "https://p.invalid/j.jpg"}, {"briefDesc", 5}}}, {"songs", {one}}});
  auto r = s.get("/api/artist/detail?id=6452");
  // picUrl becomes avatar and briefDesc becomes brief. The number 5 shows that brief is handed on
  // with its own type, not turned into text.
  EXPECT_EQ(r.body["artist"], (json{{"avatar", "https://p.invalid/j.jpg"}, {"brief", 5}, {"id", 6452}, {"name", "周杰伦"}}));
  const json& song = r.body["songs"][0];
  EXPECT_EQ(song["source"], "netease");
  EXPECT_EQ(song["artist"], "A / B");
  EXPECT_EQ(song["artistId"], 6452);
  EXPECT_EQ(song["album"], "Album");
  EXPECT_EQ(song["duration"], 240000);
}

TEST(NeteaseArtistDetail, FailuresAnswer502WithAnEmptyList) {
  CatalogServer s;
  // A handler is used instead of a JSON reply because the body has to be something the JSON parser
  // rejects.
  s.netease.on(kArtistSongsPath, [](const NeteaseCall&) { return FakeResponse::text(200, "<html>", "text/html"); });
  auto r = s.get("/api/artist/detail?id=6452");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "deserialize error"}, {"songs", json::array()}}));
  EXPECT_FALSE(r.headers.find("cache-control"));
}

}  // namespace
}  // namespace qb::test
