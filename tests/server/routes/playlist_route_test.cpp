// NetEase playlists: the user's lists, a list's tracks, creating a list and adding songs.

#include <gtest/gtest.h>

#include <atomic>

#include "catalog_server.hpp"
#include "quillbeat/test/music_fixtures.hpp"

namespace qb::test {
namespace {

using nlohmann::json;
namespace fx = fixtures;

// The fake answers and records calls under these paths. A path that no longer matches the server's
// would let the checks for "no calls" pass without proving anything.
constexpr const char* kUserPlaylistPath = "/weapi/user/playlist";
constexpr const char* kDetailPath = "/weapi/v6/playlist/detail";
constexpr const char* kSongDetailPath = "/weapi/v3/song/detail";
constexpr const char* kCreatePath = "/weapi/playlist/create";
constexpr const char* kTracksPath = "/weapi/playlist/manipulate/tracks";

// The status is 200 on purpose: the failure lies in parsing the body, not in the HTTP exchange.
FakeResponse not_json(const NeteaseCall&) { return FakeResponse::text(200, "<html>", "text/html"); }

// Works on a copy, so the recorded call stays intact. The token is taken out because the tests
// compare the remaining parameters exactly; erasing an absent key does nothing.
json without_csrf(json params) {
  params.erase("csrf_token");
  return params;
}

TEST(NeteasePlaylists, LoggedOutUserGetsAnEmptyListButChangesAreRefused) {
  CatalogServer s;
  // The service answers code 200 even for a logged-out user; the null account and profile are what
  // tell.
  s.netease.reply("/weapi/w/nuser/account/get", json{{"code", 200}, {"account", nullptr}, {"profile", nullptr}});
  auto r = s.get("/api/user/playlists");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (json{{"loggedIn", false}, {"playlists", json::array()}}));
  for (const char* path : {"/api/playlist/create?name=x", "/api/playlist/add-song?pid=1&id=2"}) {
    // Valid values are given in the query and in the body, so the 401 cannot come from a missing
    // parameter.
    r = s.call("POST", path, R"({"name":"x","pid":1,"id":2})", json_type());
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.body, (json{{"error", "LOGIN_REQUIRED"}, {"loggedIn", false}})) << path;
  }
  // No playlist call may go out without a login, neither for the list nor for the two changes.
  EXPECT_TRUE(s.netease.calls(kUserPlaylistPath).empty());
  EXPECT_TRUE(s.netease.calls(kCreatePath).empty());
  EXPECT_TRUE(s.netease.calls(kTracksPath).empty());
}

TEST(NeteasePlaylists, UserPlaylistsAreAskedWithAClampedLimitAndMappedByCopy) {
  CatalogServer s(kNeteaseSession);
  netease_logged_in(s.netease, 42);
  // The creator object is reduced to its nickname, and privacy is an extra field that must not
  // show up in the answer.
  const json entry = json::parse(R"({"id":5,"name":"我喜欢的音乐","coverImgUrl":"https://p.invalid/c.jpg",
      "creator":{"nickname":"Me","userId":42},"playCount":9,"specialType":5,"subscribed":false,"trackCount":120,
      "privacy":0})");
  // The second entry is empty. It must stay in the list with each expected field set to null, not
  // be skipped.
  s.netease.reply(kUserPlaylistPath, json{{"code", 200}, {"playlist", {entry, json::object()}}});
  struct Case {
    const char* query;
    // The limit is held between 12 and 100 and defaults to 60: 5 becomes 12, 500 becomes 100, "x"
    // becomes 60, and 30 stays.
    std::uint64_t limit;
  } cases[] = {{"", 60}, {"?limit=5", 12}, {"?limit=500", 100}, {"?limit=x", 60}, {"?limit=30", 30}};
  for (const auto& c : cases) {
    auto r = s.get(std::string("/api/user/playlists") + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    // The uid comes from the logged-in account, since the page sends none.
    EXPECT_EQ(without_csrf(s.netease.calls(kUserPlaylistPath).back().params),
              (json{{"limit", c.limit}, {"offset", 0}, {"includeVideo", true}, {"uid", 42}}))
        << c.query;
    EXPECT_EQ(r.body, json::parse(R"({"loggedIn":true,"userId":42,"playlists":[
        {"cover":"https://p.invalid/c.jpg","creator":"Me","id":5,"name":"我喜欢的音乐","playCount":9,"specialType":5,
         "subscribed":false,"trackCount":120},
        {"cover":null,"creator":null,"id":null,"name":null,"playCount":null,"specialType":null,"subscribed":null,
         "trackCount":null}]})"));
  }

  // A null list gives an empty array, and the service's code 301 does not turn the answer into an
  // error.
  s.netease.reply(kUserPlaylistPath, json{{"code", 301}, {"playlist", nullptr}});
  EXPECT_EQ(s.get("/api/user/playlists").body["playlists"], json::array());

  s.netease.on(kUserPlaylistPath, &not_json);
  auto r = s.get("/api/user/playlists");
  EXPECT_EQ(r.status, 502);
  // Even on failure the answer keeps the login state and an empty playlists array, so the page
  // finds the same fields as on success.
  EXPECT_EQ(r.body, (json{{"error", "deserialize error"}, {"loggedIn", true}, {"playlists", json::array()}}));
}

// A playlist of `ids` track ids, of which the first `embedded` come as full tracks.
json playlist_reply(std::uint64_t playlist_id, std::uint64_t ids, std::uint64_t embedded) {
  // Ids run from 1 to `ids`, which lets a test tell a track's position from its id. The name
  // "embedded" tells these tracks from those named "detail" by serve_song_details.
  json tracks = json::array(), track_ids = json::array();
  for (std::uint64_t i = 1; i <= ids; ++i) {
    track_ids.push_back({{"id", i}, {"v", 1}});
    if (i <= embedded) tracks.push_back(fx::netease_song(i, "embedded"));
  }
  return json{{"code", 200},
              {"playlist",
               {{"id", playlist_id},
                {"name", "Long"},
                {"coverImgUrl", "https://p.invalid/l.jpg"},
                {"trackCount", ids},
                {"tracks", std::move(tracks)},
                {"trackIds", std::move(track_ids)}}}};
}

// Answers song details for the asked ids; the calls numbered in `failing` answer no JSON.
void serve_song_details(NeteaseFake& fake, std::vector<int> failing) {
  // Shared, because a stored handler may be copied and the copies must go on counting together;
  // atomic, because calls may arrive on server threads. Counting starts at 1 and begins anew with
  // each call of this function.
  auto counter = std::make_shared<std::atomic<int>>(0);
  fake.on(kSongDetailPath, [counter, failing](const NeteaseCall& call) {
    const int n = ++*counter;
    if (std::find(failing.begin(), failing.end(), n) != failing.end()) return not_json(call);
    json songs = json::array();
    // Each entry of "c" is a text that itself holds JSON, such as {"id":1}, so it has to be parsed
    // again to get at the id.
    for (const auto& c : call.params["c"]) songs.push_back(fx::netease_song(json::parse(c.get<std::string>())["id"], "detail"));
    return FakeResponse::json(json{{"code", 200}, {"songs", std::move(songs)}}.dump());
  });
}

// With 1000 of 1200 tracks embedded, all 1200 ids are fetched again, not just the missing 200.
// They go out as 500, 500 and 200, and as the second call fails, 700 tracks remain.
TEST(NeteasePlaylistTracks, FewerTracksThanIdsAreCompletedInBatchesOf500AndFailedBatchesSkipped) {
  CatalogServer s(kNeteaseSession);
  s.netease.reply(kDetailPath, playlist_reply(77, 1200, 1000));
  serve_song_details(s.netease, {2});

  auto r = s.get("/api/playlist/tracks?id=77");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(without_csrf(s.netease.calls(kDetailPath).back().params), (json{{"id", 77}, {"n", 100000}, {"s", 0}}));
  auto batches = s.netease.calls(kSongDetailPath);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].params["c"].size(), 500u);
  EXPECT_EQ(batches[1].params["c"].size(), 500u);
  EXPECT_EQ(batches[2].params["c"].size(), 200u);
  // The first and the last id show that the batches follow the order of trackIds and leave out
  // neither end.
  EXPECT_EQ(batches[0].params["c"][0], R"({"id":1})");
  EXPECT_EQ(batches[2].params["c"][199], R"({"id":1200})");

  const json& tracks = r.body["tracks"];
  ASSERT_EQ(tracks.size(), 700u);
  EXPECT_EQ(tracks[0]["id"], 1);
  EXPECT_EQ(tracks[499]["id"], 500);
  // Right after id 500 comes 1001: the failed batch leaves no gap or placeholder, and the order is
  // kept.
  EXPECT_EQ(tracks[500]["id"], 1001);
  EXPECT_EQ(tracks[699]["id"], 1200);
  // The fetched tracks replace the embedded ones. Nothing from the embedded list fills in for the
  // failed batch.
  EXPECT_EQ(tracks[0]["name"], "detail");
  EXPECT_EQ(tracks[0]["source"], "netease");
  EXPECT_EQ(r.body["playlist"],
            (json{{"cover", "https://p.invalid/l.jpg"}, {"id", 77}, {"name", "Long"}, {"trackCount", 1200}}));

  // Every batch failing leaves the embedded tracks.
  serve_song_details(s.netease, {1, 2, 3});
  r = s.get("/api/playlist/tracks?id=77");
  // The counter began anew, so the numbers 1 to 3 cover all three batches of this request. With
  // nothing fetched, the 1000 embedded tracks are used.
  ASSERT_EQ(r.body["tracks"].size(), 1000u);
  EXPECT_EQ(r.body["tracks"][0]["name"], "embedded");
}

TEST(NeteasePlaylistTracks, NoCompletionWithoutMissingIdsAndTheSummaryFallsBackToWhatIsKnown) {
  CatalogServer s;
  // Details would be answered if asked for, so an unwanted completion shows up in the recorded
  // calls instead of failing unnoticed.
  serve_song_details(s.netease, {});
  // The playlist's own id wins over the asked id 9, which is used when the reply has none. An
  // absent trackCount becomes the number of tracks, while a present null stays null. Ids given as
  // texts are not counted as missing tracks: one track against two such ids starts no completion.
  struct Case {
    const char* what;
    json reply;
    json summary;
    std::size_t tracks;
  } cases[] = {
      {"all tracks embedded", playlist_reply(77, 3, 3), {{"cover", "https://p.invalid/l.jpg"}, {"id", 77}, {"name", "Long"}, {"trackCount", 3}}, 3},
      {"ids as texts", json::parse(R"({"playlist":{"tracks":[{"id":1}],"trackIds":[{"id":"1"},{"id":"2"}]}})"),
       {{"cover", nullptr}, {"id", 9}, {"name", nullptr}, {"trackCount", 1}}, 1},
      {"no playlist", json{{"code", 404}}, {{"cover", nullptr}, {"id", 9}, {"name", nullptr}, {"trackCount", 0}}, 0},
      {"tracks not a list", json::parse(R"({"playlist":{"id":"9x","tracks":{},"trackCount":null}})"),
       {{"cover", nullptr}, {"id", "9x"}, {"name", nullptr}, {"trackCount", nullptr}}, 0},
  };
  for (const auto& c : cases) {
    s.netease.reply(kDetailPath, c.reply);
    auto r = s.get("/api/playlist/tracks?id=9");
    ASSERT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.body["playlist"], c.summary) << c.what;
    EXPECT_EQ(r.body["tracks"].size(), c.tracks) << c.what;
  }
  EXPECT_TRUE(s.netease.calls(kSongDetailPath).empty());
}

TEST(NeteasePlaylistTracks, MissingIdAndFailures) {
  CatalogServer s;
  // Zero, negative and non-numeric ids are treated like a missing one.
  for (const char* query : {"", "?id=", "?id=0", "?id=abc", "?id=-1"}) {
    auto r = s.get(std::string("/api/playlist/tracks") + query);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body, (json{{"error", "Missing playlist id"}, {"tracks", json::array()}})) << query;
  }
  // Asked without a path, so this covers calls of every kind: the id is checked before anything is
  // sent.
  EXPECT_TRUE(s.netease.calls().empty());

  s.netease.on(kDetailPath, &not_json);
  auto r = s.get("/api/playlist/tracks?id=9");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "Invalid playlist response"}, {"tracks", json::array()}}));

  // A dropped connection is told apart from an unreadable reply by its error text. Both give 502
  // and an empty tracks array.
  s.netease.on(kDetailPath, [](const NeteaseCall&) { return dropped(); });
  r = s.get("/api/playlist/tracks?id=9");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "libcurl error"}, {"tracks", json::array()}}));
}

TEST(NeteasePlaylistCreate, NameAndPrivacyComeFromTheBodyThenTheQuery) {
  CatalogServer s(kNeteaseSession);
  netease_logged_in(s.netease, 42);
  s.netease.reply(kCreatePath, json{{"code", 200}, {"id", 99}, {"playlist", {{"id", 99}, {"name", "跑步"}}}});
  // Each field is looked up on its own, first in the body and then in the query. A name of 5 or a
  // privacy of -1 is unusable and falls through to "Query" and 10, and a privacy of "abc" ends as
  // 0. Names are trimmed, including the wide space U+3000, and a body that is not JSON counts as
  // absent.
  struct Case {
    std::string query;
    std::string body;
    std::string name;
    std::uint64_t privacy;
  } cases[] = {
      {"", R"({"name":"\u3000 跑步 ","privacy":10})", "跑步", 10},
      {"name=Query&privacy=10", R"({"name":5,"privacy":-1})", "Query", 10},
      {"name=Query&privacy=abc", R"({"name":"Body"})", "Body", 0},
      {"name=%20Q%20", "not json", "Q", 0},
  };
  for (const auto& c : cases) {
    auto r = s.call("POST", "/api/playlist/create?" + c.query, c.body, json_type());
    ASSERT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(without_csrf(s.netease.calls(kCreatePath).back().params), (json{{"name", c.name}, {"privacy", c.privacy}}))
        << c.body;
    EXPECT_EQ(r.body, json::parse(R"({"loggedIn":true,"playlist":{"id":99,"name":"跑步"}})"));
  }

  // The created list is the reply's "playlist", else its "data", else null.
  s.netease.reply(kCreatePath, json{{"code", 200}, {"data", {{"id", 1}}}});
  EXPECT_EQ(s.get("/api/playlist/create?name=x").body["playlist"], (json{{"id", 1}}));
  // The service's code 250 is not reported as an error here: the answer is still 200, with a null
  // playlist.
  s.netease.reply(kCreatePath, json{{"code", 250}});
  auto r = s.get("/api/playlist/create?name=x");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body["playlist"].is_null());

  // Earlier requests already created lists, so the blank names are checked against this count and
  // not against zero.
  const std::size_t sent = s.netease.calls(kCreatePath).size();
  // A blank name counts as missing in either place, so a blank body name with a blank query name
  // still gives 400.
  for (const char* query : {"", "?name=%20%20"}) {
    r = s.call("POST", std::string("/api/playlist/create") + query, R"({"name":"  "})", json_type());
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body, (json{{"error", "Missing playlist name"}}));
  }
  EXPECT_EQ(s.netease.calls(kCreatePath).size(), sent);

  s.netease.on(kCreatePath, &not_json);
  r = s.get("/api/playlist/create?name=x");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "deserialize error"}}));
}

TEST(NeteasePlaylistAddSong, SongIdsAreSplitFromTheBodyOrQueryAndTheServiceCodeIsPassedOn) {
  CatalogServer s(kNeteaseSession);
  netease_logged_in(s.netease, 42);
  s.netease.reply(kTracksPath, json{{"code", 200}, {"count", 2}});
  // A usable "id" from the body or the query wins over "ids": a null body id with "ids":"5" and
  // id=7 in the query gives 7. The list "1, 22,x,,1" becomes 1, 22, 1, so spaces are trimmed,
  // unreadable parts dropped and duplicates kept. A pid given as text in the body is passed over
  // for the query's.
  struct Case {
    std::string query;
    std::optional<std::string> body;
    std::uint64_t pid;
    json ids;  // as the service receives them
    // The answer repeats the ids as they were given, including the parts that were dropped, and a
    // number is turned into text.
    json id_text;
  } cases[] = {
      {"", R"({"pid":3,"ids":"1, 22,x,,1"})", 3, {1, 22, 1}, "1, 22,x,,1"},
      {"", R"({"pid":3,"id":186016,"ids":"5"})", 3, {186016}, "186016"},
      {"pid=3&id=7", R"({"id":null,"ids":"5"})", 3, {7}, "7"},
      {"pid=3&ids=%2B8,9", R"({"id":[1]})", 3, {8, 9}, "+8,9"},
      {"pid=4&id=1", R"({"pid":"3"})", 4, {1}, "1"},
      {"pid=3&id=1", std::nullopt, 3, {1}, "1"},
  };
  for (const auto& c : cases) {
    const std::string what = c.query + " " + c.body.value_or("");
    auto r = s.call("POST", "/api/playlist/add-song?" + c.query, c.body, json_type());
    ASSERT_EQ(r.status, 200) << what;
    EXPECT_EQ(without_csrf(s.netease.calls(kTracksPath).back().params),
              (json{{"op", "add"}, {"pid", c.pid}, {"trackIds", c.ids}, {"imme", true}}))
        << what;
    EXPECT_EQ(r.body, (json{{"code", 200},
                            {"id", c.id_text},
                            {"loggedIn", true},
                            {"pid", c.pid},
                            {"success", true}}))
        << what;
  }

  // Success is denied only for a whole-number code other than 200, such as 502 or -200. An absent
  // code, a text, a fraction or 18446744073709551615, which does not fit a signed 64-bit integer,
  // counts as no code and so as success.
  struct CodeCase {
    json reply;
    bool success;
  } codes[] = {{{{"code", 502}}, false}, {json::object(), true}, {{{"code", "502"}}, true},
               {{{"code", 502.5}}, true}, {{{"code", -200}}, false}, {{{"code", 18446744073709551615ull}}, true}};
  for (const auto& c : codes) {
    s.netease.reply(kTracksPath, c.reply);
    auto r = s.get("/api/playlist/add-song?pid=3&id=1");
    EXPECT_EQ(r.status, 200) << c.reply.dump();
    EXPECT_EQ(r.body["success"], c.success) << c.reply.dump();
    // The code is handed on with its original type, even where it was not used for the decision,
    // and is null when absent.
    EXPECT_EQ(r.body["code"], c.reply.contains("code") ? c.reply["code"] : json(nullptr));
  }
}

TEST(NeteasePlaylistAddSong, MissingIdsFailuresAndOtherOrigins) {
  CatalogServer s(kNeteaseSession);
  netease_logged_in(s.netease, 42);
  s.netease.reply(kTracksPath, json{{"code", 200}});
  // Each query lacks one usable half: no pid, a zero or unreadable pid, no song id, or a list in
  // which no part is a number.
  for (const char* query : {"?id=1", "?pid=0&id=1", "?pid=3", "?pid=3&ids=a,,b", "?pid=x&id=1"}) {
    auto r = s.get(std::string("/api/playlist/add-song") + query);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body, (json{{"error", "Missing playlist id or song id"}})) << query;
  }
  EXPECT_TRUE(s.netease.calls(kTracksPath).empty());

  s.netease.on(kTracksPath, &not_json);
  auto r = s.get("/api/playlist/add-song?pid=3&id=1");
  EXPECT_EQ(r.status, 502);
  // The failure answer carries success as false, so a page that looks only at that field still
  // sees the failure.
  EXPECT_EQ(r.body, (json{{"error", "deserialize error"}, {"success", false}}));

  for (const char* path : {"/api/playlist/create?name=x", "/api/playlist/add-song?pid=3&id=1"}) {
    http::Headers h;
    // Both routes also accept GET, which another site could trigger with a plain link or image. A
    // request marked as cross-site is therefore refused before any change goes out.
    h.add("Sec-Fetch-Site", "cross-site");
    auto refused = s.call("GET", path, std::nullopt, h);
    EXPECT_EQ(refused.status, 403) << path;
    EXPECT_EQ(refused.body, (json{{"error", "FORBIDDEN_ORIGIN"}}));
  }
  EXPECT_TRUE(s.netease.calls(kCreatePath).empty());
  // The one recorded call is the request that met the unreadable reply. Neither the 400 nor the
  // 403 answers added another.
  EXPECT_EQ(s.netease.calls(kTracksPath).size(), 1u);
}

}  // namespace
}  // namespace qb::test
