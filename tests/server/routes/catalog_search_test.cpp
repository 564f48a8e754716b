// Search and lyric routes through the real server, against the NetEase and QQ Music fakes.

#include "catalog_server.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/test/music_fixtures.hpp"

namespace qb::server {
namespace {

using nlohmann::json;
using test::CatalogTest;
using test::dropped;

using namespace test::fixtures;

constexpr const char* kNeteaseSearch = "/api/cloudsearch/pc";
// The NetEase fake is addressed by path, the QQ Music fake by module and method together.
constexpr const char* kQqSearchModule = "music.search.SearchCgiService";
constexpr const char* kQqSearchMethod = "DoSearchForQQMusicDesktop";
constexpr const char* kNeteaseLyric = "/api/song/lyric/v1";
constexpr const char* kQqLyricModule = "music.musichallSong.PlayLyricInfo";
constexpr const char* kQqLyricMethod = "GetPlayLyricInfo";

class SearchRoutes : public CatalogTest {};

TEST_F(SearchRoutes, NeteaseSearchMapsSongsInOrderAndReportsMore) {
  // Two songs out of a total of 50 leave more to fetch, so "more" is true. Their ids run 2 then 1,
  // which would expose any sorting by id.
  netease.reply(kNeteaseSearch,
                netease_search_reply({netease_song(2, "Two", {{7, "A"}, {3, "B"}}), netease_song(1, "One")}, 50));
  auto r = get("/api/search?keywords=%20%E6%99%B4%E5%A4%A9%20&limit=%2B20");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.header("cache-control"), "no-store, no-cache, must-revalidate");
  EXPECT_EQ(r.body["more"], true);
  ASSERT_EQ(r.body["songs"].size(), 2u);
  // Numeric ids become strings, the artists are joined with " / ", and artistId is that of the
  // first artist listed, 7, not the smallest. NetEase songs have an empty mid.
  EXPECT_EQ(r.body["songs"][0], (json{{"id", "2"},
                                      {"mid", ""},
                                      {"name", "Two"},
                                      {"artist", "A / B"},
                                      {"artistId", "7"},
                                      {"album", "Album"},
                                      {"albumId", "1"},
                                      {"cover", "https://p.invalid/a.jpg"},
                                      {"source", "netease"}}));
  EXPECT_EQ(r.body["songs"][1]["name"], "One");

  const auto params = netease.calls(kNeteaseSearch).at(0).params;
  EXPECT_EQ(params["s"], " 晴天 ");  // searched untrimmed
  // "%2B20" decodes to "+20", and the sign is accepted.
  EXPECT_EQ(params["limit"], 20);
  EXPECT_EQ(params["offset"], 0);
}

TEST_F(SearchRoutes, QqSearchCarriesTheMidInIdAndMid) {
  qq.reply(kQqSearchModule, kQqSearchMethod, qq_search_entry({qq_song("m1", "S1", {{"s1", "A"}})}, 0));
  auto r = get("/api/qq/search?keyword=abc");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["more"], false);
  ASSERT_EQ(r.body["songs"].size(), 1u);
  EXPECT_EQ(r.body["songs"][0]["id"], "m1");
  EXPECT_EQ(r.body["songs"][0]["mid"], "m1");
  EXPECT_EQ(r.body["songs"][0]["artistId"], "s1");
  EXPECT_EQ(r.body["songs"][0]["source"], "qq");
  const auto param = qq.calls(kQqSearchModule, kQqSearchMethod).at(0).param;
  EXPECT_EQ(param["query"], "abc");
  EXPECT_EQ(param["num_per_page"], 30);
  // QQ Music pages count from 1, whereas the NetEase search above starts at offset 0. Without a
  // limit in the query, 30 songs are asked for.
  EXPECT_EQ(param["page_num"], 1);
}

TEST_F(SearchRoutes, EmptyResultIsNotAFailure) {
  netease.reply(kNeteaseSearch, netease_search_reply({}, 0));
  auto r = get("/api/search?keywords=nothing");
  ASSERT_EQ(r.status, 200);
  // No songs must still be an array, not null, and the status stays 200.
  EXPECT_EQ(r.body, (json{{"more", false}, {"songs", json::array()}}));
}

TEST_F(SearchRoutes, LimitFollowsTheNumberRules) {
  netease.reply(kNeteaseSearch, netease_search_reply({}, 0));
  // Text that is not a plain unsigned number falls back to 30, and what does parse is brought into
  // 1 to 100. So 0 becomes 1 and 1000 becomes 100, while -5, 5a and a leading space give 30.
  // 18446744073709551615 is the largest 64-bit value and is capped at 100; one more overflows and
  // gives 30.
  const std::pair<const char*, int> cases[] = {
      {"", 30},          {"&limit=", 30},       {"&limit=0", 1},
      {"&limit=%2B20", 20}, {"&limit=+20", 30},  // a raw "+" is a space in a query
      {"&limit=-5", 30}, {"&limit=abc", 30},    {"&limit=5a", 30},
      {"&limit=%205", 30}, {"&limit=1000", 100}, {"&limit=100", 100},
      {"&limit=18446744073709551615", 100},     {"&limit=18446744073709551616", 30},
      {"&limit=%2B", 30},  {"&limit=007", 7},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = get(std::string("/api/search?keywords=x") + cases[i].first);
    ASSERT_EQ(r.status, 200) << cases[i].first;
    // Index i works because each request makes exactly one upstream search, so calls and cases
    // stay in step.
    EXPECT_EQ(netease.calls(kNeteaseSearch).at(i).params["limit"], cases[i].second) << cases[i].first;
  }
}

TEST_F(SearchRoutes, KeywordRulesAndTheEmptyFormBesideError) {
  qq.reply(kQqSearchModule, kQqSearchMethod, qq_search_entry({}, 0));
  const json missing{{"error", "Missing keywords"}, {"songs", json::array()}};
  // An empty "keywords" is still present, so "keyword=abc" beside it is not consulted. The encoded
  // case is a space, an ideographic space and a tab, which together count as blank.
  for (const char* query : {"", "?keywords=", "?keywords=&keyword=abc", "?keywords=%20%E3%80%80%09", "?keyword=",
                            "?limit=5"}) {
    for (const char* route : {"/api/search", "/api/qq/search"}) {
      auto r = get(std::string(route) + query);
      EXPECT_EQ(r.status, 400) << route << query;
      EXPECT_EQ(r.body, missing) << route << query;
      EXPECT_FALSE(r.header("cache-control")) << "failures carry no cache header";
    }
  }
  // Every request so far was refused before any service was asked.
  EXPECT_EQ(upstream_calls(), 0u);

  // Only "keyword" is read when "keywords" is absent; surrounding spaces go out as given.
  ASSERT_EQ(get("/api/qq/search?keyword=%20a%20").status, 200);
  EXPECT_EQ(qq.calls(kQqSearchModule, kQqSearchMethod).at(0).param["query"], " a ");
}

TEST_F(SearchRoutes, ServiceFailureIs502WithTheClientText) {
  // Status 200 with a body that is not JSON: the route must judge by the content and not by the
  // upstream status alone.
  netease.on(kNeteaseSearch, [](const test::NeteaseCall&) { return test::FakeResponse::text(200, "<html>"); });
  qq.reply_raw(test::FakeResponse::text(200, "not json"));
  for (const char* route : {"/api/search?keywords=a", "/api/qq/search?keywords=a"}) {
    auto r = get(route);
    EXPECT_EQ(r.status, 502) << route;
    EXPECT_EQ(r.body, (json{{"error", "failed to connect to server"}, {"songs", json::array()}})) << route;
  }
}

// Replies the services really send for "nothing to show": a 200 with the empty result.
TEST_F(SearchRoutes, EmptyAnswersOfTheServicesAreEmptyResults) {
  const json empty_search{{"more", false}, {"songs", json::array()}};
  // The song list may be missing with a count of 0, missing along with the count, or null; all
  // three mean no results.
  for (const char* body : {R"({"result":{"songCount":0},"code":200})", R"({"result":{},"code":200})",
                           R"({"result":{"songs":null,"songCount":0},"code":200})"}) {
    // The handler refers to the loop variable, which is sound because it is used only by the
    // request in the same turn and replaced in the next.
    netease.on(kNeteaseSearch, [&](const test::NeteaseCall&) { return test::FakeResponse::json(body); });
    auto r = get("/api/search?keywords=nothing");
    ASSERT_EQ(r.status, 200) << body << r.text;
    EXPECT_EQ(r.body, empty_search) << body;
  }

  // Neither body has a lyric member at all, yet the route must give empty strings and not a decode
  // failure.
  for (const char* body :
       {R"({"uncollected":true,"sgc":true,"sfy":false,"qfy":false,"needDesc":true,"code":200,"briefDesc":null})",
        R"({"nolyric":true,"code":200})"}) {
    netease.on(kNeteaseLyric, [&](const test::NeteaseCall&) { return test::FakeResponse::json(body); });
    auto r = get("/api/lyric?id=5");
    ASSERT_EQ(r.status, 200) << body << r.text;
    EXPECT_EQ(r.body["lyric"], "") << body;
    EXPECT_EQ(r.body["tlyric"], "") << body;
    EXPECT_EQ(r.body["yrc"], "") << body;
    EXPECT_TRUE(r.body["source"].is_string());
  }
}

TEST_F(SearchRoutes, QqSearchBodyWithSongsOnly) {
  json entry = qq_search_entry({qq_song("m1", "S1", {{"s1", "A"}}), qq_song("m2", "S2")}, 0);
  // Keeps only the song part of the body, so the other parts of the fixture must be optional when
  // decoding.
  entry["data"]["body"] = json{{"song", entry["data"]["body"]["song"]}};
  qq.reply(kQqSearchModule, kQqSearchMethod, entry);
  auto r = get("/api/qq/search?keyword=abc");
  ASSERT_EQ(r.status, 200) << r.text;
  ASSERT_EQ(r.body["songs"].size(), 2u);
  EXPECT_EQ(r.body["songs"][1]["id"], "m2");
  EXPECT_EQ(r.body["more"], false);
}

TEST_F(SearchRoutes, QqSearchRefusedByTheServiceSaysSo) {
  std::vector<std::string> lines;
  // The callback writes into a local vector while the server belongs to the fixture and lives
  // longer, so the capture has to be removed before the test ends.
  server->state().log.capture([&](std::string_view line) { lines.emplace_back(line); });
  qq.reply(kQqSearchModule, kQqSearchMethod, qq_error_entry(2001));
  auto r = get("/api/qq/search?keyword=abc");
  EXPECT_EQ(r.status, 502);
  // The service's own code reaches the client, and the log line carries the same text after the
  // method and path. The query is left out of the log.
  EXPECT_EQ(r.body, (json{{"error", "the service refused the search (code 2001)"}, {"songs", json::array()}}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Quillbeat: GET /api/qq/search: the service refused the search (code 2001)");
  server->state().log.capture(nullptr);
}

TEST_F(SearchRoutes, DecodeFailureIsLoggedByMemberAndTypeNeverByValue) {
  std::vector<std::string> lines;
  server->state().log.capture([&](std::string_view line) { lines.emplace_back(line); });
  // The song list is a string where an array is expected; its text is a marker that must not turn
  // up in the log.
  netease.reply(kNeteaseSearch, json{{"code", 200}, {"result", {{"songs", "secret-value-1"}, {"songCount", 1}}}});
  auto r = get("/api/search?keywords=private-words");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["error"], "failed to connect to server");

  // A song the app keeps stays strict: one odd song fails the page.
  json odd_song = netease_song(1, "secret-name-2");
  // Only the artist id of the second song has the wrong type. The first song is valid, but the
  // request still fails as a whole; the position [1] in the log line shows which song it was.
  odd_song["ar"] = json::array({{{"id", "secret-id-3"}, {"name", "x"}}});
  netease.reply(kNeteaseSearch, netease_search_reply({netease_song(2, "Two"), odd_song}, 2));
  EXPECT_EQ(get("/api/search?keywords=x").status, 502);

  netease.reply(kNeteaseLyric, json{{"code", 200}, {"lrc", {{"lyric", 42}}}});
  EXPECT_EQ(get("/api/lyric?id=77").status, 502);
  server->state().log.capture(nullptr);

  // One line for each failed request, in the order they were made.
  ASSERT_EQ(lines.size(), 3u);
  // The message walks from the outer structure down to the member at fault and names the type
  // found and the type expected, which is enough to locate the problem without quoting the data.
  EXPECT_EQ(lines[0],
            "Quillbeat: GET /api/search: reply of /api/cloudsearch/pc does not decode: struct NSearchSongResponse: "
            "result: struct NSearchSongData: songs: invalid type: string, expected a sequence");
  EXPECT_EQ(lines[1],
            "Quillbeat: GET /api/search: reply of /api/cloudsearch/pc does not decode: struct NSearchSongResponse: "
            "result: struct NSearchSongData: songs: [1]: struct NSong: ar: [0]: struct NSongArtist: id: invalid type: "
            "string, expected u64");
  EXPECT_EQ(lines[2],
            "Quillbeat: GET /api/lyric: reply of /api/song/lyric/v1 does not decode: struct NLyricResponse: lrc: "
            "struct NLyricData: lyric: invalid type: integer, expected a string");
  // The markers cover values from the replies, the searched words, the requested song id 77 and
  // the lyric value 42.
  for (const auto& line : lines)
    for (const char* value : {"secret", "private-words", "77", "42"})
      EXPECT_EQ(line.find(value), std::string::npos) << line;
}

TEST_F(SearchRoutes, LyricsAreThoseOfTheClientLibrary) {
  // The time tags go in with two decimals and come out with three: [00:01.00] becomes [00:01.000],
  // in the original and the translation alike.
  netease.reply(kNeteaseLyric, netease_lyric_reply("[00:01.00]原文", json{{"lyric", "[00:01.00]trans"}}));
  auto r = get("/api/lyric?id=5");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["lyric"], "[00:01.000]原文");
  EXPECT_EQ(r.body["tlyric"], "[00:01.000]trans");
  EXPECT_EQ(r.body["yrc"], "");
  EXPECT_TRUE(r.body["source"].is_string());
  // Exactly lyric, tlyric, yrc and source; a fifth member would fail here.
  EXPECT_EQ(r.body.size(), 4u);
  EXPECT_EQ(netease.calls(kNeteaseLyric).at(0).params["id"], "5");

  // QQ Music lyrics arrive in base64 and are answered decoded. The absent translation must become
  // an empty string.
  qq.reply(kQqLyricModule, kQqLyricMethod, qq_lyric_entry(crypto::base64_encode("[00:02.00]歌"), kAbsent));
  // With both given, mid wins over id.
  r = get("/api/qq/lyric?mid=003x&id=999");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["lyric"], "[00:02.000]歌");
  EXPECT_EQ(r.body["tlyric"], "");
  EXPECT_EQ(qq.calls(kQqLyricModule, kQqLyricMethod).at(0).param["songMID"], "003x");
  // Only "id": used as the song id.
  ASSERT_EQ(get("/api/qq/lyric?id=004y").status, 200);
  EXPECT_EQ(qq.calls(kQqLyricModule, kQqLyricMethod).at(1).param["songMID"], "004y");
}

TEST_F(SearchRoutes, LyricIdRulesAndFailures) {
  const json missing{{"error", "Missing song id"}, {"lyric", ""}};
  // An empty mid is still present, so the id beside it is not used. An unrelated parameter is no
  // substitute for an id either.
  for (const char* path : {"/api/lyric", "/api/lyric?id=", "/api/qq/lyric?mid=&id=004y", "/api/qq/lyric?t=1"}) {
    auto r = get(path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.body, missing) << path;
  }
  EXPECT_EQ(upstream_calls(), 0u);

  // Blank ids pass the route's own test and are refused by the client library.
  auto r = get("/api/qq/lyric?mid=%20%20");
  EXPECT_EQ(r.status, 502);
  // The status is 502 although no service was called, because the refusal comes from below the
  // route's own check, and its text is passed on to the client.
  EXPECT_EQ(r.body, (json{{"error", "missing required id"}, {"lyric", ""}}));
  EXPECT_EQ(upstream_calls(), 0u);

  netease.on(kNeteaseLyric, [](const test::NeteaseCall&) { return dropped(); });
  r = get("/api/lyric?id=1");
  EXPECT_EQ(r.status, 502);
  // A failure still carries an empty lyric beside the error, as the searches carry an empty song
  // list.
  EXPECT_EQ(r.body, (json{{"error", "failed to connect to server"}, {"lyric", ""}}));
}

}  // namespace
}  // namespace qb::server
