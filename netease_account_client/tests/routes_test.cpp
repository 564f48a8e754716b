/*
 * Pins down the addresses the account client builds. The first three tests look routes up by name:
 * the names AccountApi lists must resolve under default settings, the table must be consistent,
 * and a changed endpoint must show in the next lookup. The last test hands finished addresses to
 * rewrite_api_url and checks the form for each encryption kind. Each test makes its own
 * ServiceSettings, so an override in one cannot reach another.
 */
#include <gtest/gtest.h>

#include <set>

#include "netease_account_client/account_api.hpp"
#include "netease_account_client/routes.hpp"

namespace qb::account {
namespace {

TEST(Routes, EveryNameTheMethodsUseResolves) {
  const ServiceSettings s;
  for (auto name : AccountApi::route_names()) {
    auto url = api_route(name, s);
    // Stops the test here on failure, because the next lines dereference url, which is empty for
    // an unknown name.
    ASSERT_TRUE(url) << name;
    EXPECT_TRUE(url->starts_with("https://")) << name;
    EXPECT_EQ(url->find("${"), std::string::npos) << name;
  }
  EXPECT_FALSE(api_route("no_such_route", s));
}

TEST(Routes, TableIsWellFormed) {
  const ServiceSettings s;
  std::set<std::string_view> names;
  for (const auto& r : api_routes()) {
    EXPECT_TRUE(names.insert(r.name).second) << "duplicate " << r.name;
    EXPECT_NO_THROW((void)s.endpoint(r.role)) << r.name;
    EXPECT_TRUE(r.path.starts_with("/")) << r.name;
  }
  // The count is fixed, so adding or removing a route means changing this number too.
  EXPECT_EQ(names.size(), 30u);
}

TEST(Routes, AddressesComeFromTheHostRoles) {
  ServiceSettings s;
  EXPECT_EQ(api_route("login_status", s), "https://music.163.com/weapi/w/nuser/account/get");
  EXPECT_EQ(api_route("song_url_v1", s), "https://interface3.music.163.com/eapi/song/enhance/player/url/v1");
  EXPECT_EQ(api_route("mv_first", s), "https://interface.music.163.com/weapi/mv/first");
  // Just this role moves: song_url_v1 keeps its path on the new host, while the forward address
  // below stays on the default one.
  ASSERT_TRUE(s.set_endpoint("netease_api3", "http://127.0.0.1:9000"));
  EXPECT_EQ(api_route("song_url_v1", s), "http://127.0.0.1:9000/eapi/song/enhance/player/url/v1");
  EXPECT_EQ(linux_forward_url(s), "https://music.163.com/api/linux/forward");
}

TEST(Routes, RewriteByEncryptionKind) {
  ServiceSettings s;
  const std::string web = "https://music.163.com";
  struct Case {
    std::string url;
    std::string weapi;
    std::string eapi;
  };
  // The match takes in an existing prefix, so for Eapi "/weapi/" becomes "/eapi/" and not
  // "/weeapi/". In "capital" the match is "capi", which leaves "weapi" + "tal".
  const Case cases[] = {
      {web + "/api/cloudsearch/pc", web + "/weapi/cloudsearch/pc", web + "/eapi/cloudsearch/pc"},
      {"https://interface3.music.163.com/eapi/song/enhance/player/url/v1",
       "https://interface3.music.163.com/weapi/song/enhance/player/url/v1",
       "https://interface3.music.163.com/eapi/song/enhance/player/url/v1"},
      {web + "/weapi/w/nuser/account/get", web + "/weapi/w/nuser/account/get", web + "/eapi/w/nuser/account/get"},
      {web + "/store/api/point/expense", web + "/store/weapi/point/expense", web + "/store/eapi/point/expense"},
      {web + "/login?codekey=${query.key}", web + "/login?codekey=${query.key}", web + "/login?codekey=${query.key}"},
      {web + "/api/x/api", web + "/weapi/x/weapi", web + "/eapi/x/eapi"},  // every match
      // A run of word characters is replaced up to its last "api", as /\w*api/ does.
      {web + "/apiapi_v1/capital", web + "/weapi_v1/weapital", web + "/eapi_v1/eapital"},
      // The host is never touched, even when it holds "api".
      {"http://api.example:8080/api/v1", "http://api.example:8080/weapi/v1", "http://api.example:8080/eapi/v1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewrite_api_url(c.url, CryptoKind::Weapi, s), c.weapi) << c.url;
    EXPECT_EQ(rewrite_api_url(c.url, CryptoKind::Eapi, s), c.eapi) << c.url;
    // The input address plays no part for this kind, so even the row on another host gives the
    // forward address.
    EXPECT_EQ(rewrite_api_url(c.url, CryptoKind::Linuxapi, s), "https://music.163.com/api/linux/forward") << c.url;
  }
}

}  // namespace
}  // namespace qb::account
