// The Kugou routes through the real router against the Kugou fake, which recomputes both
// signatures and the tracker key with its own test constants: the gateway, song addresses,
// lyrics, playlists and their paging, likes.

#include "kugou/gateway.hpp"
#include "kugou_server.hpp"
#include "core/json_reply.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

using nlohmann::json;
using test::FakeResponse;
using test::KugouCall;
using test::KugouFake;
using test::KugouTest;
using test::kKugouMid;
using test::kKugouSession;
using test::kugou_tracks;

std::string header(const KugouCall& c, std::string_view name) {
  auto value = c.request.headers.find(name);
  return value ? std::string(*value) : std::string("<none>");
}

// Builds a POST for the playlists path by hand, so the gateway tests can call kugou_gateway
// directly without a route in between. The base is the fake's gateway endpoint, while the router
// is only the host of the cloud list endpoint. Left out, the body is an empty JSON object, which
// goes out as "{}"; passing nullopt would give a call without a body.
KugouGatewayCall cloud_call(const ApiState& state, KugouParams params, std::optional<json> body = json::object()) {
  KugouGatewayCall call;
  call.method = "POST";
  call.base = state.settings->endpoint("kugou_gateway");
  call.path = KugouFake::kAllLists;
  call.router = state.settings->endpoint_host("kugou_cloudlist");
  call.params = std::move(params);
  call.body = std::move(body);
  return call;
}

// --- gateway ---------------------------------------------------------------------------------

class KugouGateway : public KugouTest {};

// The caller sets appid, clienttime, mid and q, and all four must arrive unchanged. The parameters
// it leaves out are filled in: dfid from the cookie, uuid as "-" and clientver as a constant. The
// fake checks the signature, so this also shows that the caller's values are the ones signed.
TEST_F(KugouGateway, CallerValuesWinAndTheRestIsAddedAndSigned) {
  login(Provider::kugou, std::string(kKugouSession) + "; dfid=df1");
  kugou.reply(KugouFake::kAllLists, json{{"status", 1}});
  auto r = kugou_gateway(server->state(), cloud_call(server->state(), {{"appid", "1001"}, {"clienttime", "7"},
                                                                        {"mid", "m-caller"}, {"q", "a b+c"}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"status", 1}}));
  const auto c = kugou.calls(KugouFake::kAllLists).at(0);
  EXPECT_EQ(c.params.at("appid"), "1001");
  EXPECT_EQ(c.params.at("clienttime"), "7");
  EXPECT_EQ(c.params.at("mid"), "m-caller");
  EXPECT_EQ(c.params.at("dfid"), "df1");
  EXPECT_EQ(c.params.at("uuid"), "-");
  EXPECT_EQ(c.params.at("clientver"), "11440");
  EXPECT_EQ(c.params.at("q"), "a b+c");
  // Looks at the raw query, since the decoded parameters can't show the encoding. The literal plus
  // in "a b+c" has to go as %2B, because a bare "+" would be decoded back to a space.
  EXPECT_NE(c.request.query.find("q=a+b%2Bc"), std::string::npos) << c.request.query;  // a space goes as "+"
  // The caller's "m-caller" replaced mid in the query only; the header still carries the mid from
  // the stored cookie.
  EXPECT_EQ(header(c, "mid"), kKugouMid);  // the headers keep the device values
  EXPECT_EQ(header(c, "dfid"), "df1");
  // The gateway sends the stored cookie whole, unlike the tracker request, which carries three
  // chosen pairs.
  EXPECT_EQ(header(c, "cookie"), std::string(kKugouSession) + "; dfid=df1");
  EXPECT_EQ(c.request.body, "{}");
}

// No login here, so there is no stored device identity to reuse. Each call then makes its own mid,
// and the two must differ. dfid has no generated value and goes as "-" in both the query and the
// header.
TEST_F(KugouGateway, WithoutACookieTheDeviceIsFreshEveryTime) {
  kugou.reply(KugouFake::kAllLists, json::array({1}));
  ASSERT_TRUE(kugou_gateway(server->state(), cloud_call(server->state(), {})));
  ASSERT_TRUE(kugou_gateway(server->state(), cloud_call(server->state(), {})));
  const auto calls = kugou.calls(KugouFake::kAllLists);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(header(calls[0], "cookie"), "<none>");
  EXPECT_EQ(calls[0].params.at("dfid"), "-");
  EXPECT_EQ(header(calls[0], "dfid"), "-");
  EXPECT_NE(calls[0].params.at("mid"), calls[1].params.at("mid"));
}

// Runs one call against four replies. The first two carry valid JSON under an error status, so the
// status alone must make them fail. The last shows that a JSON value that isn't an object, here
// the number 5, is still a success and is handed back as it is.
TEST_F(KugouGateway, FailuresNameStatusAndPathButNoSecret) {
  login(Provider::kugou, kKugouSession);
  struct Case {
    FakeResponse reply;
    std::string want;  // in the error text; empty: a success
  };
  const std::vector<Case> cases = {
      {FakeResponse::json(R"({"status":1})", 404), "HTTP status 404"},
      {FakeResponse::json(R"({"status":1})", 500), "HTTP status 500"},
      {FakeResponse::text(200, "<html>", "text/html"), "invalid JSON"},
      {FakeResponse::json("5"), ""},
  };
  for (const auto& c : cases) {
    // Replaces the handler of the previous round. It holds c by reference, which is enough because
    // the call is made within the same round.
    kugou.on(KugouFake::kAllLists, [&](const KugouCall&) { return c.reply; });
    // The token travels in the query, so an error text that quoted the full URL would reveal it.
    // The checks below want the path in the text but not the token.
    auto r = kugou_gateway(server->state(), cloud_call(server->state(), {{"token", "secret-token"}}));
    if (c.want.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, 5);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.want), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(KugouFake::kAllLists), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("secret-token"), std::string::npos) << r.error();
  }
}

// --- song URL --------------------------------------------------------------------------------

class KugouSongUrlRoute : public KugouTest {};

// An absent hash and an empty one get the same 400, with the body a player can read as "not
// playable".
TEST_F(KugouSongUrlRoute, MissingHash) {
  for (const char* path : {"/api/kugou/song/url", "/api/kugou/song/url?hash="}) {
    auto r = get(path);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, (json{{"error", "Missing Kugou hash"}, {"playable", false}, {"provider", "kugou"}, {"url", ""}}));
  }
  // Counts over both requests: the hash is checked before the tracker is asked.
  EXPECT_EQ(kugou.count(KugouFake::kTracker), 0u);
}

// Without a login a refusal is final: one tracker request, then login_required. The logged-in
// tests below expect a second try.
TEST_F(KugouSongUrlRoute, LoggedOutAsksOnceAndNeedsALogin) {
  kugou.reply(KugouFake::kTracker, json{{"status", 0}, {"error_code", 20010}});
  auto r = get("/api/kugou/song/url?hash=abcdef");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["reason"], "login_required");
  EXPECT_EQ(r.body["message"], "酷狗歌曲需要登录后获取播放地址");
  EXPECT_EQ(r.body["loggedIn"], false);
  EXPECT_EQ(r.body["playable"], false);
  // The request names no quality, so hires is assumed. Without qualityHashes there is no other
  // rung to pick, and the page's own hash is used, in upper case.
  EXPECT_EQ(r.body["level"], "hires");
  EXPECT_EQ(r.body["requestedQuality"], "hires");
  EXPECT_EQ(r.body["resolvedHash"], "ABCDEF");
  // The reply has both a status of 0 and an error_code, and the error_code is the one reported.
  EXPECT_EQ(r.body["kugouCode"], 20010);
  EXPECT_EQ(r.body["vipLabel"], "无 VIP");
  const auto calls = kugou.calls(KugouFake::kTracker);
  ASSERT_EQ(calls.size(), 1u);
  const auto& p = calls[0].params;
  EXPECT_EQ(p.at("hash"), "ABCDEF");
  // A missing user id and token go as "0" instead of being left out.
  EXPECT_EQ(p.at("userid"), "0");
  EXPECT_EQ(p.at("token"), "0");
  EXPECT_EQ(p.at("cmd"), "26");
  EXPECT_EQ(p.at("vipType"), "0");
  // Album parameters the page did not send are not sent on either. One that is present but empty
  // is treated differently, as the next test shows.
  EXPECT_FALSE(p.contains("album_id"));
  EXPECT_FALSE(p.contains("album_audio_id"));
  EXPECT_EQ(kugou.count(KugouFake::kRoleInfo), 0u);  // no cookie, no membership request
}

// Follows a request from the choice of hash to the retry. The hires hash is blank after trimming,
// so the choice steps down to lossless, where " sq1 " becomes "SQ1"; the standard hash and the
// page's own hash are not used. The first tracker reply has no address, and the same request is
// then sent once more.
TEST_F(KugouSongUrlRoute, LoggedInWalksTheLadderAndRetriesOnce) {
  // The cookie says vip_type 3 while the membership reply below says 1. The two differ on purpose,
  // so the checks can tell which value ends up where.
  login(Provider::kugou, std::string(kKugouSession) + "; vip_type=3");
  kugou.reply(KugouFake::kRoleInfo, json{{"errno", 0}, {"data", {{"vipRemains", 1}, {"role", 1}, {"user_type", 0}}}});
  int n = 0;
  // The first reply has no address and the second has one, so the route succeeds only if it
  // retries.
  kugou.on(KugouFake::kTracker, [&](const KugouCall&) {
    return ++n == 1 ? FakeResponse::json(R"({"status":0})")
                    : FakeResponse::json(R"({"status":1,"data":{"play_url":"http://media.invalid/a.flac"}})");
  });
  // qualityHashes is a whole JSON object inside one query value, so its quotes, braces and spaces
  // must be form-encoded.
  auto r = get("/api/kugou/song/url?hash=page&quality=hires&albumAudioId=&albumId=9&qualityHashes=" +
               text::form_encode_component(R"({"hires":" ","lossless":" sq1 ","standard":"s1"})"));
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["url"], "http://media.invalid/a.flac");
  EXPECT_EQ(r.body["playable"], true);
  EXPECT_EQ(r.body["reason"], "");
  EXPECT_EQ(r.body["level"], "lossless");
  EXPECT_EQ(r.body["resolvedHash"], "SQ1");
  EXPECT_EQ(r.body["kugouCode"], 1);  // from the second reply
  EXPECT_EQ(r.body["vipType"], 1);    // the membership record's, not the larger request value
  EXPECT_EQ(r.body["vipLevel"], "vip");
  const auto calls = kugou.calls(KugouFake::kTracker);
  ASSERT_EQ(calls.size(), 2u);
  const auto& p = calls[0].params;
  EXPECT_EQ(p.at("userid"), "42");
  EXPECT_EQ(p.at("token"), "tk1");
  EXPECT_EQ(p.at("mid"), kKugouMid);
  // The tracker gets the cookie's VIP type, while the answer to the page reports the one from the
  // membership reply.
  EXPECT_EQ(p.at("vipType"), "3");
  // albumAudioId was in the request but empty, and it is sent on empty. The logged-out test left
  // it out and expects no parameter at all.
  EXPECT_EQ(p.at("album_audio_id"), "");
  EXPECT_EQ(p.at("album_id"), "9");
  // Only the user id, token and mid go to the tracker; the cookie's other device values and
  // vip_type stay behind.
  EXPECT_EQ(header(calls[0], "cookie"), "userid=42; token=tk1; KUGOU_API_MID=" + std::string(kKugouMid));
  // The retry repeats the whole target, query included, so it doesn't move on to the next quality.
  EXPECT_EQ(calls[0].request.target, calls[1].request.target);
}

// Separates two kinds of trouble. A reply that arrives without an address is asked for twice and
// then means paid_required with status 200. A request that fails outright becomes a 502 at once,
// with no second try.
TEST_F(KugouSongUrlRoute, NoAddressTwiceMeansPaidAndAFailedFirstRequestIsNotRepeated) {
  login(Provider::kugou, kKugouSession);
  // A membership reply with an error number doesn't stop the song route.
  kugou.reply(KugouFake::kRoleInfo, json{{"errno", 1}});
  // The address may come as an array, but a blank entry doesn't count as one.
  kugou.reply(KugouFake::kTracker, json{{"status", 0}, {"data", {{"url", json::array({" "})}}}});
  auto r = get("/api/kugou/song/url?hash=h1&quality=standard");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["reason"], "paid_required");
  EXPECT_EQ(r.body["message"], "酷狗没有返回当前账号可播放地址，可能需要会员、购买或官方客户端权限");
  EXPECT_EQ(r.body["loggedIn"], true);
  EXPECT_EQ(kugou.count(KugouFake::kTracker), 2u);

  // Starts the request count again, so the count of 1 below covers the second half alone.
  kugou.clear();
  kugou.reply(KugouFake::kTracker, json{{"status", 1}}, 503);
  r = get("/api/kugou/song/url?hash=h1");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["playable"], false);
  EXPECT_NE(r.body["error"].get<std::string>().find("503"), std::string::npos);
  // tk1 is the session's token. It is part of the tracker request and must not show up in the
  // error.
  EXPECT_EQ(r.body["error"].get<std::string>().find("tk1"), std::string::npos);
  EXPECT_EQ(kugou.count(KugouFake::kTracker), 1u);
}

TEST_F(KugouSongUrlRoute, MarkedReplyInItsCharset) {
  // GBK bytes of {"url":"http://m.invalid/中.mp3"} between the tracker's markers.
  const std::string gbk = "<!--KG_TAG_RES_START-->{\"url\":\"http://m.invalid/\xD6\xD0.mp3\"}<!--KG_TAG_RES_END-->\n";
  // The charset comes from the content type. D6 D0 is 中 in GBK and is not valid UTF-8, so reading
  // the reply without converting it could not give the address expected below. The request is
  // logged out: an address in the reply is enough, whatever the login.
  kugou.on(KugouFake::kTracker,
           [&](const KugouCall&) { return FakeResponse::text(200, gbk, "text/html; charset=GBK"); });
  auto r = get("/api/kugou/song/url?hash=h1");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["url"], "http://m.invalid/中.mp3");
}

// --- lyrics ----------------------------------------------------------------------------------

class KugouLyricRoute : public KugouTest {};

// Two requests make one lyric: the search gives candidates, and the first one's id goes into the
// download. The content is base64 with a line break in the middle, which the decoder must skip; it
// falls just after "[00:02." in the decoded text.
TEST_F(KugouLyricRoute, SearchThenDownloadOfTheFirstCandidate) {
  kugou.reply(KugouFake::kLyricSearch, json{{"candidates", json::array({{{"id", "77"}}, {{"id", "88"}}})}});
  kugou.reply(KugouFake::kLyricDownload, json{{"content", "WzAwOjAxLjAwXeS9oOWlvQpbMDA6MDIu\nMDBd5LiW55WM"}});
  auto r = get("/api/kugou/lyric?hash=abc");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body, (json{{"hash", "ABC"},
                          {"lyric", "[00:01.00]你好\n[00:02.00]世界"},
                          {"provider", "kugou"},
                          {"source", "kugou-lyrics"},
                          {"tlyric", ""},
                          {"yrc", ""}}));
  const auto search = kugou.calls(KugouFake::kLyricSearch).at(0);
  // Compares the raw query, so the order of the parameters counts too. No duration was given, so
  // none is sent.
  EXPECT_EQ(search.request.query, "ver=1&man=yes&client=pc&hash=ABC");
  const auto download = kugou.calls(KugouFake::kLyricDownload).at(0);
  // This candidate has no accesskey, and the parameter still goes out, empty.
  EXPECT_EQ(download.request.query, "ver=1&client=pc&id=77&accesskey=&fmt=lrc&charset=utf8");

  get("/api/kugou/lyric?hash=abc&duration=0");
  // A duration of 0 counts as given and is sent on. The search calls add up within the test, so
  // the second one is at index 1.
  EXPECT_EQ(kugou.calls(KugouFake::kLyricSearch).at(1).params.at("duration"), "0");
}

// Sorts the outcomes into three: a request without a hash is a 400, a search or download that
// yields nothing usable is a 200 with an empty lyric, and an HTTP failure of the service is a 502.
TEST_F(KugouLyricRoute, EmptyAndFailedAnswers) {
  auto r = get("/api/kugou/lyric");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, (json{{"error", "Missing Kugou hash"}, {"lyric", ""}, {"provider", "kugou"}}));

  // Has no hash member. That is the answer when the search gives no candidate; once a download was
  // tried, the hash is added, as the merge further down shows.
  const json empty = {{"lyric", ""}, {"provider", "kugou"}, {"source", "kugou-empty"}, {"tlyric", ""}, {"yrc", ""}};
  // The last search shows that only the first candidate is considered and that its id must be
  // text: the number 5 makes the answer empty although "6" follows.
  for (const json& search : {json{{"candidates", json::array()}}, json{{"candidates", "x"}}, json::object(),
                             json{{"candidates", json::array({{{"id", 5}}, {{"id", "6"}}})}}}) {
    kugou.reply(KugouFake::kLyricSearch, search);
    r = get("/api/kugou/lyric?hash=h");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, empty) << search;
  }
  EXPECT_EQ(kugou.count(KugouFake::kLyricDownload), 0u);

  kugou.reply(KugouFake::kLyricSearch, json{{"candidates", json::array({{{"id", "1"}, {"accesskey", "K"}}})}});
  // A download that answers 200 without JSON counts as no lyric, not as a failure.
  kugou.on(KugouFake::kLyricDownload, [](const KugouCall&) { return FakeResponse::text(200, "not json"); });
  r = get("/api/kugou/lyric?hash=h");
  EXPECT_EQ(r.body, merge_json(empty, json{{"hash", "H"}}));

  // Content that doesn't decode as base64 is taken to be the lyric itself.
  kugou.reply(KugouFake::kLyricDownload, json{{"content", "not base64!"}});
  EXPECT_EQ(get("/api/kugou/lyric?hash=h").body["lyric"], "not base64!");

  kugou.reply(KugouFake::kLyricDownload, json::object(), 500);
  r = get("/api/kugou/lyric?hash=h");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["lyric"], "");
  // This error body lacks the provider, unlike the 400 for a missing hash above.
  EXPECT_FALSE(r.body.contains("provider"));
}

TEST_F(KugouLyricRoute, RepliesAreReadInTheirCharset) {
  // The search in GBK, the download as UTF-16 with a byte-order mark.
  kugou.on(KugouFake::kLyricSearch, [](const KugouCall&) {
    // Declared as gb2312; the two bytes are 中.
    return FakeResponse::text(200, "{\"candidates\":[{\"id\":\"\xD6\xD0\"}]}", "application/json; charset=gb2312");
  });
  // The byte-order mark for little-endian UTF-16. The content type below names no charset, so the
  // mark is the only sign of the encoding.
  std::string utf16 = "\xFF\xFE";
  // Writes each code point as one 16-bit unit, low byte first: 中 is U+4E2D and becomes 2D 4E.
  // There are no surrogate pairs, so the text must stay below U+10000.
  for (char32_t cp : std::u32string(U"{\"content\":\"[00:01]中\"}")) {
    utf16 += static_cast<char>(cp & 0xFF);
    utf16 += static_cast<char>(cp >> 8);
  }
  kugou.on(KugouFake::kLyricDownload, [&](const KugouCall&) { return FakeResponse::text(200, utf16, "application/json"); });
  auto r = get("/api/kugou/lyric?hash=h");
  ASSERT_EQ(r.status, 200) << r.text;
  // The lyric is plain text and not base64, so it comes through undecoded.
  EXPECT_EQ(r.body["lyric"], "[00:01]中");
  // The id was decoded from GBK before it went into the download request.
  EXPECT_EQ(kugou.calls(KugouFake::kLyricDownload).at(0).params.at("id"), "中");
}

// --- playlists and paging --------------------------------------------------------------------

class KugouPlaylistRoutes : public KugouTest {};

// Pins down when the reading of a list ends: the total is reached, a page is not full, or ten
// pages have been read.
TEST_F(KugouPlaylistRoutes, PagingStops) {
  login(Provider::kugou, kKugouSession);
  struct Case {
    const char* what;
    int tracks;              // in the whole list
    std::uint64_t total;     // "/data/count" (0: none)
    std::size_t requests;
    std::size_t got;
  };
  // With pages of 200, 450 tracks take three requests, the last one bringing 50. For 400 tracks
  // the total ends the reading after two full pages; without a total a third, empty page is needed
  // to see the end. The endless list stops at 10 pages of 200, which is 2000 tracks.
  const Case cases[] = {
      {"450 with a total", 450, 450, 3, 450},
      {"400 with a total", 400, 400, 2, 400},
      {"400 without a total", 400, 0, 3, 400},
      {"always full, no total: ten pages", 100000, 0, 10, 2000},
  };
  for (const auto& c : cases) {
    kugou.clear();
    // Cuts page n out of the whole list. For 450 tracks page 3 starts at 400 and has 50 items.
    // Past the end the difference turns negative, and the clamp makes it an empty page.
    serve_list([&](int page) { return kugou_tracks((page - 1) * 200, std::clamp(c.tracks - (page - 1) * 200, 0, 200)); },
               c.total);
    auto r = get("/api/kugou/playlist/tracks?id=99");
    ASSERT_EQ(r.status, 200) << c.what << r.text;
    EXPECT_EQ(kugou.count(KugouFake::kListFiles), c.requests) << c.what;
    EXPECT_EQ(r.body["tracks"].size(), c.got) << c.what;
  }
  // Every round clears the calls, so this is the first page of the last case.
  const auto first = kugou.calls(KugouFake::kListFiles).at(0);
  EXPECT_EQ(first.params.at("listid"), "99");
  EXPECT_EQ(first.params.at("pagesize"), "200");
  EXPECT_EQ(first.params.at("userid"), "42");
  EXPECT_EQ(first.body["userid"], 42);  // a number in the body, text in the query
  EXPECT_EQ(first.body["page"], 1);
  EXPECT_EQ(first.body["listid"], "99");
}

// A failure on the first page leaves nothing to show and becomes a 502. A failure on a later page
// is judged by what the route needs: a playlist can be shown in part, a "no" in the like check
// can't be given from part of a list.
TEST_F(KugouPlaylistRoutes, FailingPages) {
  login(Provider::kugou, kKugouSession);
  kugou.reply(KugouFake::kListFiles, json::object(), 500);
  auto r = get("/api/kugou/playlist/tracks?id=99");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["tracks"], json::array());
  EXPECT_NE(r.body["error"].get<std::string>().find("500"), std::string::npos);

  // The third page fails: the playlist shows the first two; the like check cannot say "not liked".
  kugou.on(KugouFake::kListFiles, [](const KugouCall& c) {
    const int page = std::stoi(c.params.at("page"));
    if (page == 3) return FakeResponse::json("{}", 500);
    // Full pages and no total, so the reader has to go on to page 3, the one that fails.
    return FakeResponse::json(json{{"data", {{"info", kugou_tracks((page - 1) * 200, 200)}}}}.dump());
  });
  r = get("/api/kugou/playlist/tracks?id=99");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["tracks"].size(), 400u);
  r = get("/api/kugou/song/like/check?ids=nothere");
  EXPECT_EQ(r.status, 502);
}

TEST_F(KugouPlaylistRoutes, TracksInListOrderWithTheListName) {
  // Logged out, the answer is an empty list, and no request goes to the service.
  auto r = get("/api/kugou/playlist/tracks?id=5");
  EXPECT_EQ(r.body, (json{{"loggedIn", false}, {"provider", "kugou"}, {"tracks", json::array()}}));
  EXPECT_EQ(kugou.count(KugouFake::kListFiles), 0u);

  login(Provider::kugou, kKugouSession);
  // An id that is present but empty wins over listid, so this is a missing id. Below, listid alone
  // is accepted.
  r = get("/api/kugou/playlist/tracks?id=&listid=5");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, (json{{"error", "Missing Kugou playlist id"}, {"tracks", json::array()}}));

  // The items arrive out of order. T5 has a sort of 0, which is passed over for its collecttime of
  // 5, so it comes last. B2 has its place as text in pos; "2" ties with B, and the two keep the
  // order of the reply.
  const json items = json::array({{{"hash", "c"}, {"name", "C"}, {"sort", 3}},
                                  {{"hash", "a"}, {"name", "A"}, {"sort", 1}},
                                  {{"hash", "t5"}, {"name", "T5"}, {"sort", 0}, {"collecttime", 5}},
                                  {{"hash", "b"}, {"name", "B"}, {"sort", 2}},
                                  {{"hash", "b2"}, {"name", "B2"}, {"pos", "2"}},
                                  {{"hash", "x"}, {"sort", 4}}});  // no name: left out
  kugou.reply(KugouFake::kListFiles, json{{"data", {{"listname", "Mine"}}}, {"info", items}});
  r = get("/api/kugou/playlist/tracks?listid=5");
  ASSERT_EQ(r.status, 200) << r.text;
  std::vector<std::string> names;
  for (const auto& t : r.body["tracks"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "B2", "C", "T5"}));
  // The count is taken after the nameless item was dropped: five of six.
  EXPECT_EQ(r.body["playlist"], (json{{"id", "5"}, {"name", "Mine"}, {"provider", "kugou"}, {"trackCount", 5}}));

  // The list name can also sit in data.info and is passed on without a change of type, so the
  // number 7 stays a number. With no name anywhere it is null.
  kugou.reply(KugouFake::kListFiles, json{{"data", {{"info", {{"listname", 7}}}}}, {"songs", json::array()}});
  EXPECT_EQ(get("/api/kugou/playlist/tracks?id=5").body["playlist"]["name"], 7);
  kugou.reply(KugouFake::kListFiles, json{{"songs", json::array()}});
  EXPECT_EQ(get("/api/kugou/playlist/tracks?id=5").body["playlist"]["name"], nullptr);
}

// Goes from logged out to a cookie that is not enough, then to other cookie names for the same
// login, and ends with a failing service.
TEST_F(KugouPlaylistRoutes, UserPlaylists) {
  auto r = get("/api/kugou/user/playlists");
  EXPECT_EQ(r.body, (json{{"loggedIn", false}, {"playlists", json::array()}, {"provider", "kugou"}}));
  // The empty userid is not replaced by KugooID, so this cookie doesn't count as logged in.
  login(Provider::kugou, "userid=; KugooID=5; token=t");
  EXPECT_EQ(get("/api/kugou/user/playlists").body["loggedIn"], false);
  EXPECT_EQ(kugou.count(KugouFake::kAllLists), 0u);

  // Here userid and token are missing altogether, and kugou_id and key take their places.
  login(Provider::kugou, "kugou_id=8; key=k8");
  // An array in "lists" is used even when it is empty, so the entry in data.info doesn't appear.
  kugou.reply(KugouFake::kAllLists, json{{"lists", json::array()}, {"data", {{"info", json::array({{{"listid", 1}}})}}}});
  r = get("/api/kugou/user/playlists");
  EXPECT_EQ(r.body, (json{{"loggedIn", true}, {"playlists", json::array()}, {"provider", "kugou"}, {"userId", "8"}}));
  const auto c = kugou.calls(KugouFake::kAllLists).at(0);
  EXPECT_EQ(c.params.at("token"), "k8");
  EXPECT_EQ(c.params.at("total_ver"), "979");
  // The user id is text in this body, while the list request above sends it as a number.
  EXPECT_EQ(c.body, (json{{"page", 1}, {"pagesize", 200}, {"token", "k8"}, {"total_ver", 979}, {"type", 2}, {"userid", "8"}}));

  // The second entry is the number 3 and not an object. It still makes a playlist, with the
  // default name.
  kugou.reply(KugouFake::kAllLists, json{{"status", 1}, {"data", {{"info", json::array({{{"listid", 1}, {"name", "One"}}, 3})}}}});
  r = get("/api/kugou/user/playlists");
  ASSERT_EQ(r.body["playlists"].size(), 2u);
  EXPECT_EQ(r.body["playlists"][0]["name"], "One");
  EXPECT_EQ(r.body["playlists"][1]["name"], "酷狗歌单");

  kugou.reply(KugouFake::kAllLists, json::object(), 502);
  r = get("/api/kugou/user/playlists");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["loggedIn"], true);
  // The failure answer keeps the login state but leaves out the user id.
  EXPECT_FALSE(r.body.contains("userId"));
  EXPECT_EQ(r.body["error"].get<std::string>().find("k8"), std::string::npos);
}

// --- likes -----------------------------------------------------------------------------------

class KugouLikeRoutes : public KugouTest {};

// The check reads the liked list and compares hashes without regard to case, but answers under the
// spelling the page used.
TEST_F(KugouLikeRoutes, Check) {
  auto r = get("/api/kugou/song/like/check?ids=a");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, (json{{"liked", json::object()}, {"loggedIn", false}, {"provider", "kugou"}}));

  login(Provider::kugou, kKugouSession);
  // The same hash is listed twice in different case, with file ids 11 and 12. The later entry
  // wins, so both spellings get "12". Removing a like picks the first entry instead.
  kugou.reply(KugouFake::kListFiles, json{{"info", json::array({{{"hash", "ABC"}, {"name", "x"}, {"fileid", 11}},
                                                                 {{"hash", "DEF"}, {"name", "y"}},
                                                                 {{"hash", "abc"}, {"name", "x"}, {"fileid", 12}}})}});
  // Spaces around the ids and the empty piece disappear. "ids" keeps the repeated abc, while the
  // objects keyed by id hold it once. def is listed without a file id and gets an empty text; zzz
  // isn't listed and has no entry in fileIds.
  r = get("/api/kugou/song/like/check?ids=" + text::form_encode_component(" abc ,, ABC,def,zzz,abc"));
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body, (json{{"fileIds", {{"abc", "12"}, {"ABC", "12"}, {"def", ""}}},
                          {"ids", {"abc", "ABC", "def", "zzz", "abc"}},
                          {"liked", {{"abc", true}, {"ABC", true}, {"def", true}, {"zzz", false}}},
                          {"loggedIn", true},
                          {"provider", "kugou"}}));
  // The page names no list; the route chooses this one itself.
  EXPECT_EQ(kugou.calls(KugouFake::kListFiles).at(0).params.at("listid"), "2");

  r = get("/api/kugou/song/like/check");
  EXPECT_EQ(r.body, (json{{"fileIds", json::object()}, {"ids", json::array()}, {"liked", json::object()},
                          {"loggedIn", true}, {"provider", "kugou"}}));
}

// After the add is accepted, the route reads the list again until the song appears, and only then
// reports stateConverged.
TEST_F(KugouLikeRoutes, LikeWaitsUntilTheListShowsIt) {
  // An empty body also lacks a hash, so the 401 shows that the login is checked first.
  auto r = post("/api/kugou/song/like", json::object());
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, (json{{"error", "LOGIN_REQUIRED"}, {"loggedIn", false}, {"provider", "kugou"}}));

  login(Provider::kugou, "userid=12345; token=tk");
  r = post("/api/kugou/song/like", json{{"hash", "  "}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, (json{{"error", "MISSING_HASH"}, {"provider", "kugou"}}));

  kugou.reply(KugouFake::kAddSong, json{{"status", 1}});
  int reads = 0;
  // The list is empty for two reads and has the song on the third. The count of 3 below shows that
  // the reading stops as soon as the hash is found.
  kugou.on(KugouFake::kListFiles, [&](const KugouCall&) {
    return FakeResponse::json(
        json{{"info", ++reads < 3 ? json::array() : json::array({{{"hash", "ABC"}, {"name", "n"}}})}}.dump());
  });
  // The text "false" in a JSON body is not a boolean and is ignored, so this is still a like.
  // albumId "0012" is read as the number 12.
  r = post("/api/kugou/song/like", json{{"hash", "abc"}, {"albumId", "0012"}, {"albumAudioId", 5}, {"like", "false"}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body, (json{{"hash", "ABC"},
                          {"liked", true},
                          {"loggedIn", true},
                          {"provider", "kugou"},
                          {"reconciled", false},
                          {"stateConverged", true},
                          {"success", true}}));
  EXPECT_EQ(reads, 3);
  const auto add = kugou.calls(KugouFake::kAddSong).at(0);
  EXPECT_EQ(add.params.at("last_area"), "gztx");
  EXPECT_EQ(add.params.at("userid"), "12345");
  EXPECT_EQ(add.body["userid"], 12345);
  // The request gives no song name, so the hash stands in for it.
  EXPECT_EQ(add.body["data"][0]["name"], "ABC");
  EXPECT_EQ(add.body["data"][0]["album_id"], 12);
  EXPECT_EQ(add.body["data"][0]["mixsongid"], 5);
}

// Crosses the answer to the add with what the list shows. A listed song is a success even if the
// add was refused or failed; reconciled then marks that the list settled it. An accepted add is a
// success even if the song never shows up. Only a failed add and an unlisted song together give a
// 502.
TEST_F(KugouLikeRoutes, OutcomesOfTheChangeAndTheList) {
  login(Provider::kugou, kKugouSession);
  const json liked_list = {{"info", json::array({{{"hash", "ABC"}, {"name", "n"}, {"fileid", 31}}})}};
  struct Case {
    const char* what;
    FakeResponse add;
    bool listed;
    int status;
    json want;  // members checked
  };
  const std::vector<Case> cases = {
      {"refused but already listed", FakeResponse::json(R"({"status":0,"error_code":30002})"), true, 200,
       {{"success", true}, {"reconciled", true}, {"stateConverged", true}}},
      {"accepted but never listed", FakeResponse::json(R"({"status":1})"), false, 200,
       {{"success", true}, {"reconciled", false}, {"stateConverged", false}}},
      {"failed but listed", FakeResponse::json("{}", 500), true, 200,
       {{"success", true}, {"reconciled", true}, {"stateConverged", true}}},
      {"failed and not listed", FakeResponse::json("{}", 500), false, 502, json::object()},
  };
  for (const auto& c : cases) {
    kugou.clear();
    kugou.on(KugouFake::kAddSong, [&](const KugouCall&) { return c.add; });
    kugou.reply(KugouFake::kListFiles, c.listed ? liked_list : json{{"info", json::array()}});
    // The change also works by GET, and without a like parameter it means like.
    auto r = get("/api/kugou/song/like?hash=abc");
    EXPECT_EQ(r.status, c.status) << c.what << r.text;
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(r.body[k], v) << c.what << " " << k;
    if (c.status == 200) {
      EXPECT_FALSE(r.body.contains("body")) << c.what << ": the reply is never echoed";
    } else {
      EXPECT_TRUE(r.body["error"].is_string());
    }
    // A listed song is found on the first read. Otherwise the route gives up after five, even when
    // the add itself failed.
    EXPECT_EQ(kugou.count(KugouFake::kListFiles), c.listed ? 1u : 5u) << c.what;
  }
}

// Removal needs the file id from the list and not the hash. The three parts give it in the
// request, have no entry to find it in, and look it up.
TEST_F(KugouLikeRoutes, Unlike) {
  login(Provider::kugou, kKugouSession);
  // An errcode of 0 given as text counts as success.
  kugou.reply(KugouFake::kDeleteSongs, json{{"errcode", "0"}});
  kugou.reply(KugouFake::kListFiles, json{{"info", json::array()}});
  // In the query the text "false" does mean unlike, unlike in a JSON body. The file id is text
  // here and goes out as a number.
  auto r = get("/api/kugou/song/like?hash=abc&like=false&fileId=12");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["hash"], "ABC");
  EXPECT_EQ(r.body["liked"], false);
  EXPECT_EQ(r.body["success"], true);
  auto del = kugou.calls(KugouFake::kDeleteSongs).at(0);
  EXPECT_EQ(del.body["data"], json::array({{{"fileid", 12}}}));
  // The removal carries no token in its query.
  EXPECT_FALSE(del.params.contains("token"));

  // Without a file id: looked up in the list (the first entry of the hash); none found is 404.
  kugou.clear();
  // A fileId of 0 counts as missing and leads to the lookup.
  r = call("POST", "/api/kugou/song/like", json{{"hash", "abc"}, {"like", false}, {"fileId", 0}}.dump());
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, (json{{"error", "LIKED_SONG_FILE_ID_NOT_FOUND"}, {"provider", "kugou"}}));
  EXPECT_EQ(kugou.count(KugouFake::kDeleteSongs), 0u);

  int reads = 0;
  // The first read serves the lookup; the later ones show an empty list, so the removal is
  // confirmed. Both entries match the hash "abc" whatever their case, and the first, with the text
  // "41", is the one removed.
  kugou.on(KugouFake::kListFiles, [&](const KugouCall&) {
    const json listed = json::array({{{"hash", "abc"}, {"name", "n"}, {"fileid", "41"}}, {{"hash", "ABC"}, {"name", "n"}, {"fileid", 42}}});
    return FakeResponse::json(json{{"info", ++reads == 1 ? listed : json::array()}}.dump());
  });
  r = post("/api/kugou/song/like", json{{"hash", "abc"}, {"like", false}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(kugou.calls(KugouFake::kDeleteSongs).at(0).body["data"][0]["fileid"], 41);
  EXPECT_EQ(r.body["stateConverged"], true);
}

}  // namespace
}  // namespace qb::server
