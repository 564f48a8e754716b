// Song URL on both services: the request each sends, the entry chosen and the quality granted.

#include "platform/tencent/records.hpp"
#include "test_util.hpp"

namespace qb::music {
namespace {

using nlohmann::json;
using namespace test::fixtures;
using testing::kRequestFailed;

class SongUrl : public testing::ServicesTest {};

constexpr const char* kNeteasePath = "/api/song/enhance/player/url/v1";
constexpr const char* kVkey = "music.vkey.GetVkey";

TEST_F(SongUrl, NeteaseSendsOneIdAsJsonTextAndReportsTheGrantedLevel) {
  netease.reply(kNeteasePath, netease_url_reply({netease_url_entry(123, "https://m.invalid/1.mp3", "hires"),
                                                 netease_url_entry(9, "https://m.invalid/9.mp3", "lossless")}));
  auto r = client->get_song_url(Platform::Netease, "123", Quality::Exhigh);
  ASSERT_TRUE(r) << r.error().detail();
  EXPECT_EQ(r->id, "123");
  EXPECT_EQ(r->url, "https://m.invalid/1.mp3");
  EXPECT_EQ(r->level, Quality::Hires);

  const auto call = netease.calls(kNeteasePath).at(0);
  EXPECT_EQ(call.params["ids"], R"(["123"])");
  EXPECT_EQ(call.params["level"], "exhigh");
  EXPECT_EQ(call.params["immerseType"], "c51");
  EXPECT_EQ(call.params["encodeType"], "aac");
  std::vector<std::string> keys;
  for (auto& [k, v] : call.params.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"e_r", "encodeType", "header", "ids", "immerseType", "level"}));

  ASSERT_TRUE(client->get_song_url(Platform::Netease, "123", Quality::Sky));
  EXPECT_EQ(netease.calls(kNeteasePath).at(1).params["immerseType"], "ste");
  EXPECT_EQ(netease.calls(kNeteasePath).at(1).params["level"], "sky");
}

TEST_F(SongUrl, NeteaseEntryCases) {
  struct Case {
    const char* what;
    json reply;
    std::string id, url;
    Quality level;
  };
  const std::vector<Case> cases = {
      {"no entry", netease_url_reply({}), "0", "", Quality::Standard},
      {"unknown level", netease_url_reply({netease_url_entry(5, "u", "higher")}), "5", "u", Quality::Standard},
      {"absent level and url", netease_url_reply({json{{"id", 5}}}), "5", "", Quality::Standard},
      {"not served: url null", netease_url_reply({netease_url_entry(5, nullptr, "exhigh")}), "5", "", Quality::Exhigh},
      {"jymaster", netease_url_reply({netease_url_entry(5, "u", "jymaster")}), "5", "u", Quality::Jymaster},
  };
  for (const auto& c : cases) {
    netease.reply(kNeteasePath, c.reply);
    auto r = client->get_song_url(Platform::Netease, "5", Quality::Jymaster);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->id, c.id) << c.what;
    EXPECT_EQ(r->url, c.url) << c.what;
    EXPECT_EQ(r->level, c.level) << c.what;
  }
}

TEST_F(SongUrl, QqAsksForTheFileNamesOfTheWishedQuality) {
  qq.reply(kVkey, "UrlGetVkey", qq_url_entry({}));
  struct Case {
    Quality wished;
    std::vector<std::string> prefixes;
  };
  const std::vector<Case> cases = {
      {Quality::Jymaster, {"AI00", "Q001", "Q000", "F000", "M800", "M500", "RS02"}},
      {Quality::Sky, {"Q001", "Q000", "F000", "M800", "M500", "RS02"}},
      {Quality::Jyeffect, {"Q000", "F000", "M800", "M500", "RS02"}},
      {Quality::Hires, {"F000", "M800", "M500", "RS02"}},
      {Quality::Lossless, {"F000", "M800", "M500", "RS02"}},
      {Quality::Exhigh, {"M800", "M500", "RS02"}},
      {Quality::Standard, {"M500", "RS02"}},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    ASSERT_TRUE(client->get_song_url(Platform::Tencent, "003abc", c.wished));
    const auto param = qq.calls(kVkey, "UrlGetVkey").at(n).param;
    json names = json::array(), mids = json::array(), types = json::array();
    for (std::size_t i = 0; i < c.prefixes.size(); ++i) {
      const bool last = i + 1 == c.prefixes.size();
      const std::string ext = c.prefixes[i][0] == 'M' || last ? ".mp3" : ".flac";
      names.push_back(c.prefixes[i] + (last ? "003abc" : "003abc003abc") + ext);
      mids.push_back("003abc");
      types.push_back(last ? 1 : 0);
    }
    EXPECT_EQ(param["filename"], names) << n;
    EXPECT_EQ(param["songmid"], mids) << n;
    EXPECT_EQ(param["songtype"], types) << n;
    EXPECT_EQ(param["guid"], tencent::tencent_guid());
    EXPECT_EQ(param["uin"], "");
    EXPECT_EQ(param["ctx"], 0);
    EXPECT_EQ(param.size(), 6u);
  }
  EXPECT_EQ(qq.calls(kVkey, "UrlGetVkey").at(1).param["filename"][0], "Q001003abc003abc.flac");
}

TEST_F(SongUrl, QqIdWithSpacesAndTokenGoOutAsGiven) {
  qq.reply(kVkey, "UrlGetVkey", qq_url_entry({{"M500 x  x .mp3", " x ", "a/b.mp3"}}));
  const LoginToken token = qq_token();
  auto r = client->get_song_url(Platform::Tencent, " x ", Quality::Standard, &token);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, " x ");
  const auto call = qq.calls().at(0);
  EXPECT_EQ(call.param["filename"], json::array({"M500 x  x .mp3", "RS02 x .mp3"}));
  EXPECT_EQ(call.param["songmid"], json::array({" x ", " x "}));
  EXPECT_EQ(call.param["uin"], "2233");
  EXPECT_EQ(call.comm["uin"], "2233");
}

TEST_F(SongUrl, QqChoosesTheFirstPlayableEntry) {
  const std::string stream = client->core().qq_stream_base;
  struct Case {
    const char* what;
    json entry;
    std::string id, url;
    Quality level;
  };
  const std::vector<Case> cases = {
      {"third entry playable",
       qq_url_entry({{"F000m1m1.flac", "m1", ""}, {"M800m2m2.mp3", "m2", nullptr}, {"M800m3m3.mp3", "m3", "/p/3.mp3?vkey=1"}}),
       "m3", stream + "/p/3.mp3?vkey=1", Quality::Exhigh},
      {"nothing playable", qq_url_entry({{"F000m1m1.flac", "m1", ""}, {"M500m2m2.mp3", "m2", ""}}), "m1", "", Quality::Lossless},
      {"purl absent", qq_url_entry({{"Q001m1m1.flac", "m1", kAbsent}}), "m1", "", Quality::Sky},
      {"no entries", qq_url_entry({}), "0", "", Quality::Standard},
      {"full address kept", qq_url_entry({{"AI00mm.flac", "m", "https://cdn.invalid/a.flac"}}), "m", "https://cdn.invalid/a.flac",
       Quality::Jymaster},
      {"surrounding blanks trimmed", qq_url_entry({{"Q000mm.flac", "m", "  ///x.flac \n"}}), "m", stream + "/x.flac",
       Quality::Jyeffect},
      {"white space only counts as present", qq_url_entry({{"M500mm.mp3", "m", " "}}), "m", "", Quality::Standard},
      {"short file name", qq_url_entry({{"F0", "m", "x"}}), "m", stream + "/x", Quality::Standard},
  };
  for (const auto& c : cases) {
    qq.reply(kVkey, "UrlGetVkey", c.entry);
    auto r = client->get_song_url(Platform::Tencent, "m", Quality::Hires);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->id, c.id) << c.what;
    EXPECT_EQ(r->url, c.url) << c.what;
    EXPECT_EQ(r->level, c.level) << c.what;
  }
}

TEST(QqPlayUrl, CompletionOfPlayPaths) {
  EXPECT_EQ(tencent::complete_qq_play_url("/a/b", "https://s.invalid"), "https://s.invalid/a/b");
  EXPECT_EQ(tencent::complete_qq_play_url("a/b", "https://s.invalid"), "https://s.invalid/a/b");
  EXPECT_EQ(tencent::complete_qq_play_url("http://x/y", "https://s.invalid"), "http://x/y");
  EXPECT_EQ(tencent::complete_qq_play_url(" \t", "https://s.invalid"), "");
}

TEST_F(SongUrl, ChecksComeBeforeAnyRequest) {
  for (auto platform : {Platform::Netease, Platform::Tencent}) {
    for (std::optional<std::string_view> id : {std::optional<std::string_view>(), std::optional<std::string_view>(" \t ")}) {
      auto r = client->get_song_url(platform, id, Quality::Standard);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "missing required id");
    }
  }
  const LoginToken qq_t = qq_token(), ne_t = netease_token();
  EXPECT_EQ(client->get_song_url(Platform::Netease, "1", Quality::Standard, &qq_t).error().message(),
            testing::kNeteaseGotTencent);
  EXPECT_EQ(client->get_song_url(Platform::Tencent, "1", Quality::Standard, &ne_t).error().message(),
            testing::kTencentGotNetease);
  // The id check wins over the token check.
  EXPECT_EQ(client->get_song_url(Platform::Tencent, "", Quality::Standard, &ne_t).error().message(), "missing required id");
  EXPECT_EQ(requests(), 0u);
}

TEST_F(SongUrl, ServiceErrorsAreRequestFailures) {
  netease.reply(kNeteasePath, netease_error(-460));
  qq.reply(kVkey, "UrlGetVkey", qq_error_entry(104003));
  EXPECT_EQ(client->get_song_url(Platform::Netease, "1", Quality::Standard).error().message(), kRequestFailed);
  EXPECT_EQ(client->get_song_url(Platform::Tencent, "1", Quality::Standard).error().message(), kRequestFailed);
}

}  // namespace
}  // namespace qb::music
