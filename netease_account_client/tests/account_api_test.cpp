// Every account method's route, encryption, parameters and own cookies as the fake reads them.

#include <gtest/gtest.h>

#include <functional>

#include "netease_account_client/account_api.hpp"
#include "quillbeat/test/netease_fake.hpp"
#include "quillbeat/test/temp_dir.hpp"

namespace qb::account {
namespace {

using nlohmann::json;
using Scheme = test::NeteaseCall::Scheme;

// Runs an AccountApi against a local fake service. A test writes the cookie file through api,
// makes a call, and reads back through only_call what the fake decoded, so the checks cover
// parameters as they arrive after encryption.
class AccountApiTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir exists by the time path is derived from it.
  AccountApiTest() : path(dir / ".cookie") {}

  // The cookie file is written before the client is created, so each client begins with just the
  // given text. The tweak changes a fresh copy of the settings and cannot reach clients made
  // earlier.
  AccountApi api(std::string_view cookie_text = "", std::function<void(ServiceSettings&)> tweak = nullptr) {
    dir.write(".cookie", cookie_text);
    auto s = std::make_shared<ServiceSettings>(fake.settings());
    if (tweak) tweak(*s);
    return AccountApi::create(path, s);
  }

  // The one call the fake saw since the last look.
  test::NeteaseCall only_call() {
    // The fake's list keeps growing through a test, so the count is compared with the last look:
    // with seen at 3, exactly 4 calls must be there. EXPECT is used because ASSERT cannot return
    // from a function with a result; the empty case is therefore handled by hand.
    auto calls = fake.calls();
    EXPECT_EQ(calls.size(), seen + 1);
    EXPECT_TRUE(fake.errors().empty());
    seen = calls.size();
    return calls.empty() ? test::NeteaseCall{} : calls.back();
  }

  // Cookie header pairs of a call.
  static std::map<std::string, std::string> cookies(const test::NeteaseCall& c) {
    std::map<std::string, std::string> m;
    // Just a view into the call's headers; the map below copies names and values, so it may
    // outlive the call.
    std::string_view h = c.request.headers.find("cookie").value_or("");
    while (!h.empty()) {
      // "MUSIC_U=u1; os=pc" splits into two pieces. For the last piece end is npos, and substr
      // then takes the whole rest.
      auto end = h.find("; ");
      auto piece = h.substr(0, end);
      // Splitting at the first '=' keeps any later one in the value; a piece without '=' is
      // dropped.
      if (auto eq = piece.find('='); eq != std::string_view::npos)
        m[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
      h = end == std::string_view::npos ? std::string_view() : h.substr(end + 2);
    }
    return m;
  }

  test::NeteaseFake fake;
  test::TempDir dir;
  std::filesystem::path path;
  // Number of calls already examined by only_call; each call a test makes has to be looked at
  // before the next one.
  std::size_t seen = 0;
};

// Table test: each row calls one method on a fresh client and states the scheme, path and complete
// parameters the fake must decode.
TEST_F(AccountApiTest, EveryMethodReachesItsRouteWithItsParameters) {
  struct Case {
    const char* what;
    std::function<ApiResult(AccountApi&)> call;
    Scheme scheme;
    std::string path;
    json params;  // without "csrf_token" (weapi) and "header" (eapi)
    // Whether the method adds the cookie os=pc; it also decides the os value expected in the eapi
    // header.
    bool os_pc;
  };
  // The rows capture this array by reference, so it must live as long as the table.
  const std::uint64_t ids[] = {1, 22};
  // Several rows pass options that clash with the method's own arguments to pin down which side
  // wins. dj_program is given radioId 1 and asc true but must send 9 and false, and user_playlist
  // ignores uid 6 in favour of 5. Plain defaults do give way: there offset 30 replaces 0. For
  // song_detail, each id becomes a string of JSON text inside an array.
  const Case cases[] = {
      {"login_status", [](AccountApi& a) { return a.login_status(); }, Scheme::Weapi, "/weapi/w/nuser/account/get",
       json::object(), false},
      {"user_audio", [](AccountApi& a) { return a.user_audio(42); }, Scheme::Weapi, "/weapi/djradio/get/byuser",
       {{"userId", 42}}, false},
      {"dj_program", [](AccountApi& a) { return a.dj_program(9, json{{"limit", 5}, {"radioId", 1}, {"asc", true}}); },
       Scheme::Weapi, "/weapi/dj/program/byradio", {{"limit", 5}, {"offset", 0}, {"radioId", 9}, {"asc", false}},
       false},
      {"cloudsearch", [](AccountApi& a) { return a.cloudsearch("晴天", json{{"type", 1009}, {"limit", 10}}); },
       Scheme::Weapi, "/weapi/cloudsearch/pc", {{"limit", 10}, {"offset", 0}, {"s", "晴天"}, {"type", 1009}}, false},
      {"playlist_detail", [](AccountApi& a) { return a.playlist_detail(77, json{{"s", 0}}); }, Scheme::Weapi,
       "/weapi/v6/playlist/detail", {{"id", 77}, {"n", 100000}, {"s", 0}}, false},
      {"song_detail", [&](AccountApi& a) { return a.song_detail(ids); }, Scheme::Weapi, "/weapi/v3/song/detail",
       {{"c", {R"({"id":1})", R"({"id":22})"}}}, false},
      {"vip_info", [](AccountApi& a) { return a.vip_info(json("123")); }, Scheme::Weapi,
       "/weapi/music-vip-membership/client/vip/info", {{"userId", "123"}}, false},
      {"artist_songs", [](AccountApi& a) { return a.artist_songs(6, json{{"limit", 50}}); }, Scheme::Weapi,
       "/weapi/v1/artist/songs",
       {{"id", 6}, {"private_cloud", true}, {"work_type", 1}, {"order", "hot"}, {"offset", 0}, {"limit", 50}}, true},
      {"comment_new",
       [](AccountApi& a) { return a.comment_new(186016, ResourceKind::Song, 20, 2, 99, 1700000000000, true); },
       Scheme::Eapi, "/api/v2/resource/comments",
       {{"pageSize", 20},
        {"pageNo", 2},
        {"sortType", 99},
        {"cursor", 1700000000000},
        {"showInner", true},
        {"threadId", "R_SO_4_186016"}},
       true},
      {"user_playlist", [](AccountApi& a) { return a.user_playlist(5, json{{"offset", 30}, {"uid", 6}}); },
       Scheme::Weapi, "/weapi/user/playlist", {{"limit", 30}, {"offset", 30}, {"includeVideo", true}, {"uid", 5}},
       false},
      {"likelist", [](AccountApi& a) { return a.likelist(5); }, Scheme::Weapi, "/weapi/song/like/get", {{"uid", 5}},
       false},
      {"song_url_v1", [](AccountApi& a) { return a.song_url_v1("[186016]", "lossless"); }, Scheme::Eapi,
       "/api/song/enhance/player/url/v1", {{"ids", "[186016]"}, {"level", "lossless"}, {"encodeType", "flac"}}, true},
      {"playlist_create", [](AccountApi& a) { return a.playlist_create("跑步", 10); }, Scheme::Weapi,
       "/weapi/playlist/create", {{"name", "跑步"}, {"privacy", 10}}, false},
      {"playlist_tracks", [&](AccountApi& a) { return a.playlist_tracks("add", 3, ids); }, Scheme::Weapi,
       "/weapi/playlist/manipulate/tracks", {{"op", "add"}, {"pid", 3}, {"trackIds", {1, 22}}, {"imme", true}}, true},
      {"like", [](AccountApi& a) { return a.like(8); }, Scheme::Weapi, "/weapi/radio/like",
       {{"alg", "itembased"}, {"time", 3}, {"like", true}, {"trackId", 8}}, true},
  };
  // A method added to the route list without a row here fails the test. Only the number is
  // compared, not the names.
  ASSERT_EQ(std::size(cases), AccountApi::route_names().size());
  for (const auto& c : cases) {
    auto a = api("MUSIC_U=u1; __csrf=c1");
    ASSERT_TRUE(c.call(a)) << c.what;
    auto call = only_call();
    EXPECT_EQ(call.scheme, c.scheme) << c.what;
    EXPECT_EQ(call.path, c.path) << c.what;
    EXPECT_EQ(call.request.method, "POST") << c.what;
    // Copied so that the fields added by the client can be checked and removed, leaving the rest
    // to be compared whole.
    json params = call.params;
    if (c.scheme == Scheme::Weapi) {
      // The token must equal the __csrf cookie written above.
      EXPECT_EQ(params["csrf_token"], "c1") << c.what;
      params.erase("csrf_token");
    } else {
      EXPECT_EQ(params["header"]["MUSIC_U"], "u1") << c.what;
      // Without an os cookie the header is expected to say "android".
      EXPECT_EQ(params["header"]["os"], c.os_pc ? "pc" : "android") << c.what;
      params.erase("header");
    }
    // Whole-object equality also catches a parameter that should not have been sent.
    EXPECT_EQ(params, c.params) << c.what;
    auto jar = cookies(call);
    EXPECT_EQ(jar["MUSIC_U"], "u1") << c.what;
    // Must come before jar["os"], because operator[] would insert the missing name and make
    // contains true.
    EXPECT_EQ(jar.contains("os"), c.os_pc) << c.what;
    if (c.os_pc) {
      EXPECT_EQ(jar["os"], "pc") << c.what;
    }
    EXPECT_EQ(call.request.headers.find("user-agent"), user_agent(0)) << c.what;
  }
}

// Without MUSIC_U the call must carry a generated _ntes_nuid, the same in cookie and encrypted
// header; with a login it must be in neither.
TEST_F(AccountApiTest, SongUrlSendsADeviceIdOnlyWithoutALogin) {
  auto visitor = [&] {
    auto a = api("__csrf=c1");
    EXPECT_TRUE(a.song_url_v1("[1]", "hires"));
    auto call = only_call();
    auto jar = cookies(call);
    EXPECT_EQ(call.params["header"]["_ntes_nuid"], jar["_ntes_nuid"]);
    return jar["_ntes_nuid"];
  };
  // The first initialiser finishes before the second starts, so only_call sees one new call each
  // time. Each visit must get its own id of 32 lower-case hex digits.
  const std::string first = visitor(), second = visitor();
  for (const auto& id : {first, second}) {
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(first, second);

  auto member = api("MUSIC_U=u1");
  ASSERT_TRUE(member.song_url_v1("[1]", "hires"));
  auto call = only_call();
  EXPECT_FALSE(cookies(call).contains("_ntes_nuid"));
  EXPECT_FALSE(call.params["header"].contains("_ntes_nuid"));
}

TEST_F(AccountApiTest, LikeCarriesItsFixedCookiesAndOptionalAddress) {
  auto a = api();
  // The caller's option replaces the default of true, which the second half of the test checks.
  ASSERT_TRUE(a.like(8, json{{"like", false}}));
  auto call = only_call();
  EXPECT_EQ(call.params["like"], false);
  EXPECT_EQ(cookies(call)["appver"], ServiceSettings().text("netease_like_appver"));
  // Pins the length of the built-in value, so a stray character in the constant is noticed.
  EXPECT_EQ(ServiceSettings().text("netease_like_appver").size(), 12u);
  EXPECT_TRUE(call.request.headers.all("x-real-ip").empty());  // no address configured

  // ASSERT_TRUE works here because the lambda returns void; a failure leaves just the lambda, not
  // the test.
  auto b = api("", [](ServiceSettings& s) { ASSERT_TRUE(s.set_constant("netease_like_real_ip", std::string("203.0.113.9"))); });
  ASSERT_TRUE(b.like(8));
  call = only_call();
  EXPECT_EQ(call.params["like"], true);
  // Comparing the full list of values also rules out the header being sent twice.
  EXPECT_EQ(call.request.headers.all("x-real-ip"), (std::vector<std::string_view>{"203.0.113.9"}));
}

// Checks the prefix for each listed kind. The casts 7 and 255 match no named kind in the list and
// must fall back to the Event prefix.
TEST_F(AccountApiTest, CommentThreadIdsByKind) {
  struct Case {
    ResourceKind kind;
    const char* prefix;
  };
  for (auto [kind, prefix] : {Case{ResourceKind::Song, "R_SO_4_"}, Case{ResourceKind::Mv, "R_MV_5_"},
                              Case{ResourceKind::Playlist, "A_PL_0_"}, Case{ResourceKind::Album, "R_AL_3_"},
                              Case{ResourceKind::RadioProgram, "A_DJ_1_"}, Case{ResourceKind::Video, "R_VI_62_"},
                              Case{ResourceKind::Event, "A_EV_2_"}, Case{static_cast<ResourceKind>(7), "A_EV_2_"},
                              Case{static_cast<ResourceKind>(255), "A_EV_2_"}}) {
    EXPECT_EQ(map_resource_code(kind), prefix);
  }
  // The thread id is the prefix with the resource id appended: "A_PL_0_" and 5 give "A_PL_0_5".
  auto a = api();
  ASSERT_TRUE(a.comment_new(5, ResourceKind::Playlist, 1, 1, 1, 0, false));
  EXPECT_EQ(only_call().params["threadId"], "A_PL_0_5");
  EXPECT_EQ(limit_offset(30, 0), (json{{"limit", 30}, {"offset", 0}}));
}

// A body that is not JSON must come back unchanged and without an error, which shows that the
// client does not parse replies.
TEST_F(AccountApiTest, RepliesOfAnyKindAreHandedBackUnread) {
  fake.on("/weapi/v1/artist/songs", [](const test::NeteaseCall&) { return test::FakeResponse::text(200, "not json"); });
  auto a = api();
  EXPECT_EQ(a.artist_songs(1), "not json");
  // Called for its checks: one request made, and no error noted by the fake.
  only_call();
}

}  // namespace
}  // namespace qb::account
