// NetEase like check and like through the real router.

#include <gtest/gtest.h>

#include "catalog_server.hpp"
#include "core/id_list.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

// The account lookup comes first and decides the user; the tests count calls to the other two
// paths to see whether the route got past it.
constexpr const char* kLoginPath = "/weapi/w/nuser/account/get";
constexpr const char* kLikeListPath = "/weapi/song/like/get";
constexpr const char* kLikePath = "/weapi/radio/like";

TEST(SplitIdList, TrimsDropsEmptyPiecesAndKeepsOrderAndRepeats) {
  using V = std::vector<std::string>;
  // The ideographic space U+3000 is trimmed like an ordinary one, so the piece that holds nothing
  // else is dropped.
  EXPECT_EQ(server::split_id_list(" 186016 , \u3000 ,22,186016"), (V{"186016", "22", "186016"}));
  EXPECT_EQ(server::split_id_list(""), V{});
  EXPECT_EQ(server::split_id_list(",,"), V{});
  // Only the ends are trimmed: the space inside "a b" stays, and "+1" keeps its sign.
  EXPECT_EQ(server::split_id_list("a b,\t+1\n"), (V{"a b", "+1"}));
}

TEST(NeteaseLikeCheck, MarksTheRequestedIdsFoundInTheNumericLikeList) {
  CatalogServer s(kNeteaseSession);
  netease_logged_in(s.netease, 42);
  // Only whole numbers from the list can match. "22" is text here, so the id 22 is reported as not
  // liked.
  s.netease.reply(kLikeListPath, json{{"code", 200}, {"ids", {186016, "22", 3, -4, 1.5}}});
  // The ids are compared as text with the plain form of the numbers: "3" matches, "0186016" and
  // "+3" do not. An empty ids parameter wins over id, so the third query asks about nothing.
  struct Case {
    std::string query;
    json ids;
    json liked;
  } cases[] = {
      {"ids=%20186016%20,%20%20,22,186016", {"186016", "22", "186016"}, {{"186016", true}, {"22", false}}},
      {"id=3,0186016,%2B3", {"3", "0186016", "+3"}, {{"3", true}, {"0186016", false}, {"+3", false}}},
      {"ids=&id=3", json::array(), json::object()},
      {"", json::array(), json::object()},
  };
  for (const auto& c : cases) {
    auto r = s.get("/api/song/like/check?" + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, (json{{"ids", c.ids}, {"liked", c.liked}, {"loggedIn", true}})) << c.query;
  }
  auto calls = s.netease.calls(kLikeListPath);
  // One list request for each case, including the two that ask about no id.
  ASSERT_EQ(calls.size(), std::size(cases));
  EXPECT_EQ(calls.back().params["uid"], 42);

  // Status 200 with a page that isn't JSON still counts as a failure of the service.
  s.netease.on(kLikeListPath, [](const NeteaseCall&) { return FakeResponse::text(200, "<html>", "text/html"); });
  auto r = s.get("/api/song/like/check?ids=1");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "deserialize error"}}));
}

// A user id counts only as a non-negative number. Text, a negative value, a null profile, a reply
// that isn't JSON and a dropped connection all end as logged out, not as a 502.
TEST(NeteaseLike, EveryWayOfHavingNoUserAnswers401AndSendsNothing) {
  struct Case {
    const char* what;
    std::function<FakeResponse(const NeteaseCall&)> login;
  } cases[] = {
      {"logged-out cookie", [](const NeteaseCall&) { return FakeResponse::json(R"({"code":200,"account":null,"profile":null})"); }},
      {"text user id", [](const NeteaseCall&) { return FakeResponse::json(R"({"code":200,"profile":{"userId":"42"}})"); }},
      {"negative user id", [](const NeteaseCall&) { return FakeResponse::json(R"({"data":{"profile":{"userId":-1}}})"); }},
      {"not JSON", [](const NeteaseCall&) { return FakeResponse::text(502, "bad gateway"); }},
      {"no answer", [](const NeteaseCall&) { return dropped(); }},
  };
  for (const auto& c : cases) {
    // A new server for every case, so no login state or recorded call carries over.
    CatalogServer s;
    s.netease.on(kLoginPath, c.login);
    auto check = s.get("/api/song/like/check?ids=1");
    EXPECT_EQ(check.status, 401) << c.what;
    EXPECT_EQ(check.body, (json{{"liked", json::object()}, {"loggedIn", false}})) << c.what;
    // The song id is valid, so the missing login is the only reason to refuse.
    auto like = s.call("POST", "/api/song/like?id=1", R"({"id":1})", json_type());
    EXPECT_EQ(like.status, 401) << c.what;
    EXPECT_EQ(like.body, (json{{"error", "LOGIN_REQUIRED"}, {"loggedIn", false}})) << c.what;
    EXPECT_TRUE(s.netease.calls(kLikeListPath).empty());
    EXPECT_TRUE(s.netease.calls(kLikePath).empty());
  }
}

TEST(NeteaseLike, SongIdAndFlagComeFromTheBodyFirstThenTheQuery) {
  CatalogServer s(kNeteaseSession);
  netease_logged_in(s.netease, 42);
  s.netease.reply(kLikePath, json{{"code", 200}, {"songs", json::array()}});
  // The id and the flag are looked up separately, each in the body first. A body value of the
  // wrong type is passed over: "186016" as text gives way to the query's 5, and "false" as text
  // leaves the like on. In the query only the exact "false" means unlike; "0", "False" and an
  // empty value don't.
  struct Case {
    std::string method, query;
    std::optional<std::string> body;
    std::uint64_t id;
    bool like;
  } cases[] = {
      {"GET", "id=186016", std::nullopt, 186016, true},
      {"GET", "id=%2B186016&like=false", std::nullopt, 186016, false},
      {"GET", "id=186016&like=0", std::nullopt, 186016, true},
      {"GET", "id=186016&like=", std::nullopt, 186016, true},
      {"GET", "id=186016&like=False", std::nullopt, 186016, true},
      {"POST", "", R"({"id":186016,"like":false})", 186016, false},
      {"POST", "like=false", R"({"id":186016})", 186016, false},
      {"POST", "id=5&like=false", R"({"id":186016,"like":true})", 186016, true},
      {"POST", "id=5", R"({"id":"186016","like":"false"})", 5, true},
      {"PUT", "id=5", "not json", 5, true},
  };
  for (const auto& c : cases) {
    auto r = s.call(c.method, "/api/song/like?" + c.query, c.body, json_type());
    const std::string what = c.method + " " + c.query + " " + c.body.value_or("");
    EXPECT_EQ(r.status, 200) << what;
    // The whole body is compared, which shows that the service's "songs" is not passed on.
    EXPECT_EQ(r.body, (json{{"code", 200},
                            {"id", c.id},
                            {"liked", c.like},
                            {"loggedIn", true}}))
        << what;
    // The newest call belongs to this case, because the calls of all cases add up.
    auto call = s.netease.calls(kLikePath).back();
    EXPECT_EQ(call.params["trackId"], c.id) << what;
    EXPECT_EQ(call.params["like"], c.like) << what;
    EXPECT_EQ(call.params["alg"], "itembased");
    EXPECT_EQ(call.params["time"], 3);
  }
  EXPECT_EQ(s.netease.calls(kLikePath).size(), std::size(cases));

  // The service's own verdict is passed on, not judged.
  s.netease.reply(kLikePath, json{{"code", 502}, {"msg", "no"}});
  auto r = s.get("/api/song/like?id=9");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["code"], 502);
  s.netease.reply(kLikePath, json{{"msg", "no code"}});
  // A reply without a code is still a 200, with null in its place.
  EXPECT_TRUE(s.get("/api/song/like?id=9").body["code"].is_null());
}

// An id that can't be read as a positive whole number ends up as 0, and 0 is refused.
TEST(NeteaseLike, SongIdZeroIsRefusedWithoutCallingTheService) {
  CatalogServer s(kNeteaseSession);
  netease_logged_in(s.netease, 42);
  // The service would accept the like, so the 400 can only come from the route.
  s.netease.reply(kLikePath, json{{"code", 200}});
  // Text in the body is no id, and here the query has none to fall back on. Negative numbers and
  // fractions are refused as well.
  struct Case {
    std::string query;
    std::optional<std::string> body;
  } cases[] = {
      {"", R"({"id":"186016","like":false})"}, {"id=abc", std::nullopt}, {"", std::nullopt},
      {"id=0", std::nullopt},                  {"", R"({"id":-3})"},      {"", R"({"id":1.5})"},
  };
  for (const auto& c : cases) {
    auto r = s.call("POST", "/api/song/like?" + c.query, c.body, json_type());
    EXPECT_EQ(r.status, 400) << c.query << c.body.value_or("");
    EXPECT_TRUE(r.body["error"].is_string()) << r.body.dump();
  }
  EXPECT_TRUE(s.netease.calls(kLikePath).empty());
}

TEST(NeteaseLike, FailuresAnswer502AndOtherOriginsAreRefused) {
  CatalogServer s(kNeteaseSession);
  netease_logged_in(s.netease, 42);
  s.netease.on(kLikePath, [](const NeteaseCall&) { return FakeResponse::text(200, "<html>", "text/html"); });
  auto r = s.get("/api/song/like?id=9");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "deserialize error"}}));

  // An "any" route changes the account whatever the method: another origin is refused first.
  s.netease.reply(kLikePath, json{{"code", 200}});
  // Counts the calls to every path, so the comparison at the end also rules out an account lookup
  // before the refusal.
  const std::size_t before = s.netease.calls().size();
  for (const char* method : {"GET", "POST"}) {
    http::Headers h;
    h.add("Origin", "http://evil.invalid");
    auto refused = s.call(method, "/api/song/like?id=9", std::nullopt, h);
    EXPECT_EQ(refused.status, 403) << method;
    EXPECT_EQ(refused.body, (json{{"error", "FORBIDDEN_ORIGIN"}}));
  }
  EXPECT_EQ(s.netease.calls().size(), before);
}

}  // namespace
}  // namespace qb::test
