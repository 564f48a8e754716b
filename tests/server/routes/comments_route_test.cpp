// Song comments of both services through the real router.

#include <gtest/gtest.h>

#include "catalog_server.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

// Sends comment requests through both services' routes and checks two translations: limit and
// offset into upstream paging, and differing upstream replies into one shape with comments, hot,
// id and total. Each test builds its own server, with a stored cookie where the login matters.
// NetEase replies are scripted by path on the fake, while the QQ ones are handlers on its plain
// HTTP upstream, because this CGI is an ordinary GET. Failures must still carry an empty comments
// list.
constexpr const char* kNeteasePath = "/api/v2/resource/comments";
constexpr const char* kQqPath = "/base/fcgi-bin/fcg_global_comment_h5.fcg";

TEST(NeteaseComments, PageSizePageNumberAndCursorFollowLimitAndOffset) {
  CatalogServer s(kNeteaseSession);
  s.netease.reply(kNeteasePath, json{{"code", 200}, {"data", {{"comments", json::array()}}}});
  struct Case {
    std::string query;
    // The limit is held between 6 and 50, with 20 when it is absent or unreadable. The page is
    // offset / size + 1 and the cursor is the start of that page: offset 45 with size 20 gives
    // page 3 and cursor 40, not 45.
    std::uint64_t page_size, page_no, cursor;
    // Follows the offset and not the page: offset 19 is still on page 1 but no longer hot, while
    // -5 counts as 0 and stays hot.
    bool hot;
  } cases[] = {
      {"id=186016&limit=18", 18, 1, 0, true},
      {"id=186016&limit=3", 6, 1, 0, true},
      {"id=186016&limit=500", 50, 1, 0, true},
      {"id=186016", 20, 1, 0, true},
      {"id=186016&limit=x", 20, 1, 0, true},
      {"id=186016&offset=45&limit=20", 20, 3, 40, false},
      {"id=186016&offset=19&limit=+20", 20, 1, 0, false},
      {"id=186016&offset=-5", 20, 1, 0, true},
  };
  for (const auto& c : cases) {
    auto r = s.get("/api/song/comments?" + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body["hot"], c.hot) << c.query;
    EXPECT_EQ(r.body["id"], 186016) << c.query;
    auto calls = s.netease.calls(kNeteasePath);
    // Calling back() on an empty list would be undefined, so a route that sent nothing has to stop
    // the test here.
    ASSERT_FALSE(calls.empty());
    const auto& call = calls.back();
    EXPECT_EQ(call.scheme, NeteaseCall::Scheme::Eapi);
    // Works on a copy without the two envelope members, so that the rest can be compared as a
    // whole and an unexpected parameter shows up.
    json params = call.params;
    params.erase("header");
    params.erase("e_r");
    EXPECT_EQ(params, (json{{"pageSize", c.page_size},
                            {"pageNo", c.page_no},
                            {"sortType", 2},
                            {"cursor", c.cursor},
                            {"showInner", false},
                            {"threadId", "R_SO_4_186016"}}))
        << c.query;
  }
  // No id is no refusal: the thread of song 0 is asked for.
  auto r = s.get("/api/song/comments?id=12a");
  EXPECT_EQ(r.status, 200);
  // "12a" is not read as 12; an id with trailing letters counts as no id at all.
  EXPECT_EQ(r.body["id"], 0);
  EXPECT_EQ(s.netease.calls(kNeteasePath).back().params["threadId"], "R_SO_4_0");
  EXPECT_TRUE(s.netease.errors().empty());
}

TEST(NeteaseComments, CommentsAndTotalAreFoundUnderDataOrAtTheTopAndMappedByCopy) {
  CatalogServer s;
  // The members of this comment use every source name the mapping reads, plus a vipType that must
  // not reach the reply.
  const json full = json::parse(R"({"commentId":7,"content":"好听","likedCount":12,"time":1700000000000,
      "user":{"userId":9,"nickname":"N","avatarUrl":"https://p.invalid/u.jpg","vipType":11}})");
  // The id is a text here and a number above; it keeps its JSON type, and members the source lacks
  // come out as null.
  const json bare = json::parse(R"({"commentId":"8","content":null})");
  const json mapped_full = json::parse(R"({"content":"好听","id":7,"likedCount":12,"time":1700000000000,
      "user":{"avatar":"https://p.invalid/u.jpg","id":9,"nickname":"N"}})");
  const json mapped_bare = json::parse(R"({"content":null,"id":"8","likedCount":null,"time":null,
      "user":{"avatar":null,"id":null,"nickname":null}})");
  struct Case {
    const char* what;
    json reply;
    json comments;
    // Read from totalCount under data or from total at the top level; null when neither is there.
    json total;
  } cases[] = {
      {"under data", {{"code", 200}, {"data", {{"comments", {full, bare}}, {"totalCount", 31}}}}, {mapped_full, mapped_bare}, 31},
      {"top level", {{"code", 200}, {"comments", {bare}}, {"total", 5}}, {mapped_bare}, 5},
      {"data without comments falls back to the top", {{"data", {{"x", 1}}}, {"comments", {full}}, {"total", 2}}, {mapped_full}, 2},
      {"comments not a list", {{"data", {{"comments", {{"a", 1}}}}}}, json::array(), nullptr},
      {"null data counts as present", {{"data", nullptr}, {"comments", {full}}}, {mapped_full}, nullptr},
      {"nothing", {{"code", 200}}, json::array(), nullptr},
  };
  for (const auto& c : cases) {
    s.netease.reply(kNeteasePath, c.reply);
    auto r = s.get("/api/song/comments?id=5");
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.body, (json{{"comments", c.comments}, {"hot", true}, {"id", 5}, {"total", c.total}}))
        << c.what;
  }
}

TEST(NeteaseComments, FailuresAnswer502WithAnEmptyList) {
  CatalogServer s;
  // The status is 200, so it is the body that makes this a failure.
  s.netease.on(kNeteasePath, [](const NeteaseCall&) { return FakeResponse::text(200, "<html>no</html>", "text/html"); });
  auto r = s.get("/api/song/comments?id=5");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"comments", json::array()}, {"error", "deserialize error"}}));
  EXPECT_FALSE(r.headers.find("cache-control"));

  s.netease.on(kNeteasePath, [](const NeteaseCall&) { return dropped(); });
  r = s.get("/api/song/comments?id=5");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"comments", json::array()}, {"error", "libcurl error"}}));
}

TEST(QqComments, AsksThePublicCgiWithoutCookieAndWithTheSongPageAsReferer) {
  // A QQ login is stored on purpose: without one, the missing cookie and loginUin=0 below would
  // prove nothing.
  CatalogServer s("", "uin=o0123; qm_keyst=KEY");
  s.qq.upstream().on("GET", kQqPath, [](const FakeRequest&) { return FakeResponse::json(R"({"code":0})"); });

  auto r = s.get("/api/qq/song/comments?id=97773&mid=0039MnYb0qxYhV&limit=3");
  EXPECT_EQ(r.status, 200);
  auto sent = s.qq.upstream().last(kQqPath);
  ASSERT_TRUE(sent);
  // The whole query is compared, order included. The limit of 3 has become pagesize=6, the same
  // lower bound as on the NetEase route.
  EXPECT_EQ(sent->query,
            "g_tk=5381&loginUin=0&hostUin=0&format=json&inCharset=utf8&outCharset=utf-8&platform=yqq.json"
            "&needNewCode=0&cid=205360772&reqtype=2&biztype=1&topid=97773&cmd=8&pagenum=0&pagesize=6");
  EXPECT_EQ(sent->headers.find("referer"), s.qq.base_url() + "/n/ryqq/songDetail/0039MnYb0qxYhV");
  EXPECT_FALSE(sent->headers.find("cookie"));
  EXPECT_TRUE(sent->headers.find("user-agent").value_or("").starts_with("Mozilla/5.0"));

  // An odd id is a query value, an odd mid one path segment; no mid leaves the segment empty.
  s.get("/api/qq/song/comments?id=a%20b%26c%3D&limit=80");
  sent = s.qq.upstream().last(kQqPath);
  // The decoded id contains & and =, so it must be escaped again on the way out; otherwise it
  // would end early and start another parameter.
  EXPECT_EQ(sent->params["topid"], "a b&c=");
  EXPECT_EQ(sent->params["pagesize"], "50");
  EXPECT_EQ(sent->headers.find("referer"), s.qq.base_url() + "/n/ryqq/songDetail/");

  s.get("/api/qq/song/comments?id=1&mid=a/b%3Fc");
  // The slash and the question mark are escaped, so the mid can neither add a path level nor begin
  // a query.
  EXPECT_EQ(s.qq.upstream().last(kQqPath)->headers.find("referer"), s.qq.base_url() + "/n/ryqq/songDetail/a%2Fb%3Fc");
}

TEST(QqComments, HotListWinsOverThePlainListAndCommentsAreMappedByCopy) {
  CatalogServer s;
  // The handler holds this by reference, so assigning a new value in the loop changes the next
  // answer without registering again.
  json reply;
  s.qq.upstream().on("GET", kQqPath, [&](const FakeRequest&) { return FakeResponse::json(reply.dump()); });
  // This comment has both names for each field that has two, and the mapped form shows which one
  // wins: commentid, rootcommentcontent, avatarurl, encrypt_uin and nick. The next comment has
  // only the second names.
  const json a = json::parse(R"({"commentid":"c1","id":"x","rootcommentcontent":"root","content":"plain",
      "praisenum":4,"time":1700000000,"avatarurl":"https://q.invalid/a.jpg","avatar":"b","encrypt_uin":"e","uin":1,
      "nick":"Nick","nickname":"other"})");
  const json b = json::parse(R"({"id":"only","content":"plain","avatar":"b","uin":1,"nickname":"other"})");
  const json mapped_a = json::parse(R"({"content":"root","id":"c1","likedCount":4,"time":1700000000,
      "user":{"avatar":"https://q.invalid/a.jpg","id":"e","nickname":"Nick"}})");
  const json mapped_b = json::parse(R"({"content":"plain","id":"only","likedCount":null,"time":null,
      "user":{"avatar":"b","id":1,"nickname":"other"}})");
  struct Case {
    const char* what;
    json reply;
    json comments;
    // The total is taken from the plain comment block even when the hot list supplies the
    // comments, as the 88 shows. A hot list that is null still wins and gives an empty list.
    json total;
  } cases[] = {
      {"hot list", {{"hot_comment", {{"commentlist", {a}}}}, {"comment", {{"commentlist", {b}}, {"commenttotal", 88}}}}, {mapped_a}, 88},
      {"plain list", {{"comment", {{"commentlist", {b, a}}, {"commenttotal", 2}}}}, {mapped_b, mapped_a}, 2},
      {"hot list not a list", {{"hot_comment", {{"commentlist", nullptr}}}, {"comment", {{"commentlist", {b}}}}}, json::array(), nullptr},
      {"neither", {{"code", 0}}, json::array(), nullptr},
  };
  for (const auto& c : cases) {
    reply = c.reply;
    auto r = s.get("/api/qq/song/comments?id=97773");
    EXPECT_EQ(r.status, 200) << c.what;
    // The id is echoed as text, where the NetEase route returns a number.
    EXPECT_EQ(r.body, (json{{"comments", c.comments}, {"hot", true}, {"id", "97773"}, {"provider", "qq"}, {"total", c.total}}))
        << c.what;
  }
}

TEST(QqComments, MissingIdAndUpstreamFailures) {
  CatalogServer s;
  // Both variables are captured by reference and changed further down to switch the failure.
  int status = 500;
  std::string body = R"({"code":1})";
  s.qq.upstream().on("GET", kQqPath, [&](const FakeRequest&) { return FakeResponse::json(body, status); });

  // A mid does not replace the numeric id, which is what the upstream takes as topid.
  for (const char* query : {"", "?mid=0039MnYb0qxYhV", "?id=&mid=0039MnYb0qxYhV"}) {
    auto r = s.get(std::string("/api/qq/song/comments") + query);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body, (json{{"comments", json::array()}, {"error", "Missing QQ song id"}})) << query;
  }
  EXPECT_EQ(s.qq.upstream().count(kQqPath), 0u);

  auto r = s.get("/api/qq/song/comments?id=97773");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["comments"], json::array());
  const std::string error = r.body["error"].get<std::string>();
  // The upstream status has to appear in the message, so that the cause of the 502 can be told.
  EXPECT_NE(error.find("500"), std::string::npos) << error;
  EXPECT_EQ(error.find("topid"), std::string::npos) << "no query in error texts: " << error;

  status = 200;
  body = "<html>maintenance</html>";
  r = s.get("/api/qq/song/comments?id=97773");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["comments"], json::array());
  EXPECT_TRUE(r.body["error"].is_string());
}

}  // namespace
}  // namespace qb::test
