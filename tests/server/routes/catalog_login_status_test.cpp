// "/api/login/status": the NetEase profile asked live with the stored cookie, else the
// cookie-only record.

#include "accounts/login_status.hpp"
#include "routes/account_services.hpp"
#include "catalog_server.hpp"

namespace qb::server {
namespace {

using nlohmann::json;
using test::CatalogTest;
using test::dropped;

// The fake chooses its replies and files its recorded calls by these paths, so they must match
// what the server asks for.
constexpr const char* kAccount = "/weapi/w/nuser/account/get";
constexpr const char* kVip = "/weapi/music-vip-membership/client/vip/info";

class NeteaseLoginStatus : public CatalogTest {};

TEST_F(NeteaseLoginStatus, WithoutACookieNetEaseIsNotAsked) {
  auto r = get("/api/login/status");
  ASSERT_EQ(r.status, 200);
  // With an empty cookie the route must answer exactly what the cookie-only function gives. The
  // two members checked next pin that shared result, since the comparison alone would also pass if
  // both sides changed together.
  EXPECT_EQ(r.body, login_status_value_for("", Provider::netease));
  EXPECT_EQ(r.body["hasCookie"], false);
  EXPECT_EQ(r.body["playbackKeyReady"], true);
  EXPECT_EQ(r.header("cache-control"), "no-store, no-cache, must-revalidate");
  EXPECT_EQ(upstream_calls(), 0u);
}

TEST_F(NeteaseLoginStatus, TheStoredCookieFileIsSentAndTheProfileAnswered) {
  // The stored text has a leading space and a trailing newline, as a file might; the cookie sent
  // upstream must still contain MUSIC_U=abc.
  start(" MUSIC_U=abc; __csrf=tok\n");
  netease.reply(kAccount, json{{"code", 200},
                               {"account", {{"id", 42}, {"vipType", 0}}},
                               {"profile", {{"userId", 42}, {"nickname", "Nick"}, {"avatarUrl", "https://a.invalid/x"}}}});
  // The membership reply outweighs the account: vipType stays 0 in the answer, while vipCode 1
  // under redplus makes it SVIP even with an expireTime of 0.
  netease.reply(kVip, json{{"code", 200}, {"data", {{"redplus", {{"vipCode", 1}, {"expireTime", 0}}}}}});
  auto r = get("/api/login/status");
  ASSERT_EQ(r.status, 200) << r.text;
  // Compares the whole body, so an extra member fails too. The outer parentheses keep the macro
  // from splitting the braces at their commas.
  EXPECT_EQ(r.body, (json{{"provider", "netease"},
                          {"loggedIn", true},
                          {"hasCookie", true},
                          {"userId", 42},
                          {"nickname", "Nick"},
                          {"avatar", "https://a.invalid/x"},
                          {"vipType", 0},
                          {"vipLevel", "svip"},
                          {"isVip", true},
                          {"isSvip", true},
                          {"vipLabel", "SVIP"}}));

  const auto account = netease.calls(kAccount).at(0);
  EXPECT_EQ(account.scheme, test::NeteaseCall::Scheme::Weapi);
  const auto cookie = account.request.headers.find("cookie");
  ASSERT_TRUE(cookie);
  EXPECT_NE(cookie->find("MUSIC_U=abc"), std::string_view::npos) << *cookie;
  // The id in the membership request comes from the account reply, so the account has to be asked
  // first.
  EXPECT_EQ(netease.calls(kVip).at(0).params["userId"], 42);
}

TEST_F(NeteaseLoginStatus, ProfileShapes) {
  login(Provider::netease, "MUSIC_U=mu");
  // A membership reply without data stays in place for all the cases, so they differ only in the
  // account reply.
  netease.reply(kVip, json{{"code", 200}});
  struct Case {
    const char* what;
    json reply;
    json expected;  // members checked; nullptr: the cookie-only record
  };
  // A member that is present wins even when it is null or empty: a null nickname stays null
  // although userName holds "U", and a null userId is not replaced by the id 5, which leaves the
  // cookie-only record. Only an absent nickname moves on to userName and then to the default name.
  const std::vector<Case> cases = {
      {"profile", json{{"profile", {{"userId", 1}, {"nickname", "N"}}}}, {{"userId", 1}, {"nickname", "N"}, {"avatar", nullptr}}},
      {"under data", json{{"data", {{"profile", {{"userId", 2}, {"nickname", ""}}}}}}, {{"userId", 2}, {"nickname", ""}}},
      {"no nickname", json{{"profile", {{"userId", 3}}}}, {{"nickname", "网易云用户"}, {"avatar", nullptr}}},
      {"null nickname", json{{"profile", {{"userId", 4}, {"nickname", nullptr}, {"userName", "U"}}}},
       {{"nickname", nullptr}}},
      {"user name and avatar", json{{"profile", {{"user_id", "5"}, {"userName", "U"}, {"avatar", 7}}}},
       {{"userId", "5"}, {"nickname", "U"}, {"avatar", 7}}},
      {"account only", json{{"account", {{"id", 123}}}}, {{"userId", 123}, {"nickname", "网易云用户"}, {"avatar", nullptr}}},
      {"data without profile falls back to the top level",
       json{{"data", {{"account", {{"id", "s"}}}}}, {"profile", {{"userName", "U"}}}},
       {{"userId", "s"}, {"nickname", "U"}}},
      {"null userId does not fall through", json{{"profile", {{"userId", nullptr}, {"id", 5}}}}, nullptr},
      {"logged out", json{{"code", 200}, {"profile", nullptr}, {"account", nullptr}}, nullptr},
      {"no account", json{{"code", 301}}, nullptr},
  };
  for (const auto& c : cases) {
    // Replaces the account reply of the previous case.
    netease.reply(kAccount, c.reply);
    auto r = get("/api/login/status");
    ASSERT_EQ(r.status, 200) << c.what;
    if (c.expected.is_null()) {
      EXPECT_EQ(r.body, login_status_value_for("MUSIC_U=mu", Provider::netease)) << c.what;
      // The cookie alone still counts as logged in, even when the account reply says otherwise; it
      // just has no nickname to show.
      EXPECT_EQ(r.body["loggedIn"], true);
      EXPECT_EQ(r.body["nickname"], "");
      continue;
    }
    EXPECT_EQ(r.body["loggedIn"], true) << c.what;
    EXPECT_FALSE(r.body.contains("source")) << c.what;
    // Checks only the members named in the case, so a case can leave out what it is not about.
    for (auto& [key, value] : c.expected.items()) EXPECT_EQ(r.body[key], value) << c.what << ": " << key;
  }
}

TEST_F(NeteaseLoginStatus, FailuresFallBackOrKeepTheProfile) {
  login(Provider::netease, "MUSIC_U=mu");
  // Both account failures below must end in this same record with status 200: an HTML page that
  // does not decode, and a dropped connection.
  const json cookie_only = login_status_value_for("MUSIC_U=mu", Provider::netease);

  netease.on(kAccount, [](const test::NeteaseCall&) { return test::FakeResponse::text(200, "<html>"); });
  auto r = get("/api/login/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, cookie_only);

  netease.on(kAccount, [](const test::NeteaseCall&) { return dropped(); });
  r = get("/api/login/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, cookie_only);

  // The membership call fails: still the account, with no membership.
  netease.reply(kAccount, json{{"profile", {{"userId", 9}, {"nickname", "N"}}}});
  netease.on(kVip, [](const test::NeteaseCall&) { return test::FakeResponse::text(502, "bad gateway"); });
  r = get("/api/login/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["loggedIn"], true);
  EXPECT_EQ(r.body["nickname"], "N");
  // A failed membership call counts as no membership and does not turn the whole answer into the
  // cookie-only record.
  EXPECT_EQ(r.body["vipLevel"], "none");
  EXPECT_EQ(r.body["vipLabel"], "无VIP");
}

TEST_F(NeteaseLoginStatus, LogoutEndsTheLiveStatus) {
  login(Provider::netease, "MUSIC_U=mu");
  netease.reply(kAccount, json{{"profile", {{"userId", 9}}}});
  // Proves that the live profile was being answered before the logout; otherwise the check after
  // it would show nothing.
  ASSERT_EQ(get("/api/login/status").body["userId"], 9);

  ASSERT_EQ(server->request("POST", "/api/logout")->status, 200);
  // Counted after the logout, so a call made by the logout itself would not matter. The count must
  // then stay the same, since without a cookie the account is not asked.
  const auto asked = netease.calls(kAccount).size();
  auto r = get("/api/login/status");
  EXPECT_EQ(r.body, login_status_value_for("", Provider::netease));
  EXPECT_EQ(netease.calls(kAccount).size(), asked);
}

}  // namespace
}  // namespace qb::server
