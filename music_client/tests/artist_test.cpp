// Artist detail on both services: the batch and two-entry requests, paging and the profile.

#include "test_util.hpp"

namespace qb::music {
namespace {

using nlohmann::json;
using namespace test::fixtures;
using testing::kRequestFailed;

// The client and both fake services come from ServicesTest; each test sets the replies first and
// then looks at the result or at the recorded calls.
class Artist : public testing::ServicesTest {};

constexpr const char* kBatch = "/api/batch";
constexpr std::uint64_t kMax = UINT64_MAX;

// One batch call has to bring both the profile and the songs. The id in the result is text
// although the reply was built from the number 6452.
TEST_F(Artist, NeteaseBatchCarriesBothSubRequestsAsText) {
  netease.reply(kBatch, netease_artist_reply(6452, {netease_song(1, "S1"), netease_song(2, "S2")}, true, 2));
  auto r = client->get_artist_detail(Platform::Netease, "6452", 0, 30);
  ASSERT_TRUE(r) << r.error().detail();
  EXPECT_EQ(r->id, "6452");
  EXPECT_EQ(r->name, "Artist");
  EXPECT_EQ(r->cover_url, "https://p.invalid/artist.jpg");
  EXPECT_EQ(r->description, "About");
  ASSERT_EQ(r->songs.size(), 2u);
  EXPECT_EQ(r->songs[1].id, "2");
  EXPECT_TRUE(r->has_more);

  // The sub-requests are compared as text, not as parsed JSON, so a change in member order or
  // spacing fails here. The size check catches a parameter added to the batch or lost from it.
  const auto params = netease.calls(kBatch).at(0).params;
  EXPECT_EQ(params["/api/artist/head/info/get"], R"({"id":"6452"})");
  EXPECT_EQ(params["/api/v2/artist/songs"], R"({"id":"6452","limit":30,"offset":0})");
  EXPECT_EQ(params.size(), 4u);
}

TEST_F(Artist, NeteaseHasMoreFollowsMoreOnly) {
  struct Case {
    json more;
    std::uint64_t total;
    bool expected;
  };
  // The first two cases set "more" against the total: true with a total of 0 still means more, and
  // false with 1000 means none. A null or absent "more" reads as false.
  for (const auto& c : std::vector<Case>{{true, 0, true}, {false, 1000, false}, {nullptr, 1000, false}, {kAbsent, 1000, false}}) {
    netease.reply(kBatch, netease_artist_reply(1, {}, c.more, c.total));
    auto r = client->get_artist_detail(Platform::Netease, "1", 0, 30);
    ASSERT_TRUE(r) << c.more.dump();
    EXPECT_EQ(r->has_more, c.expected) << c.more.dump();
    EXPECT_TRUE(r->songs.empty());
  }
}

TEST_F(Artist, NeteaseRepliesThatDoNotDecode) {
  // "total" and "songCount" are two names for one member, so a reply with both counts as a
  // duplicate and is refused.
  json songs_count = netease_artist_reply(1, {}, true, 1);
  songs_count["/api/v2/artist/songs"]["songCount"] = 1;  // beside "total"
  json no_head = netease_artist_reply(1, {}, true, 1);
  no_head.erase("/api/artist/head/info/get");
  // Both halves of the batch are needed: losing the profile fails the whole call even though the
  // songs would decode.
  for (const json& reply : {songs_count, no_head, netease_error(404)}) {
    netease.reply(kBatch, reply);
    auto r = client->get_artist_detail(Platform::Netease, "1", 0, 30);
    ASSERT_FALSE(r) << reply.dump();
    EXPECT_EQ(r.error().message(), kRequestFailed);
  }
  // The counterpart to the first case above: "songCount" alone, without "total", is accepted.
  json by_count = netease_artist_reply(1, {}, false, 1);
  by_count["/api/v2/artist/songs"].erase("total");
  by_count["/api/v2/artist/songs"]["songCount"] = 1;
  netease.reply(kBatch, by_count);
  EXPECT_TRUE(client->get_artist_detail(Platform::Netease, "1", 0, 30));
  // The songs record is the search's: a missing count reads as 0, "more" still decides.
  json no_count = netease_artist_reply(1, {}, true, 1);
  no_count["/api/v2/artist/songs"].erase("total");
  netease.reply(kBatch, no_count);
  auto r = client->get_artist_detail(Platform::Netease, "1", 0, 30);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->has_more);
}

class QqArtist : public Artist {
 protected:
  // Sets both entries of the signed reply. They are stored per module and method, so a later reply
  // for one pair leaves the other as it was.
  void answer(std::vector<json> singers, std::vector<json> songs, std::uint64_t total) {
    qq.reply("music.musichallSinger.SingerInfoInter", "GetSingerDetail", qq_singer_info_entry(std::move(singers)));
    qq.reply("music.musichallSong.SongListInter", "GetSingerSongList", qq_singer_songs_entry(std::move(songs), total));
  }
};

TEST_F(QqArtist, TwoEntriesInOneSignedRequest) {
  // The picture is absent, so the cover address is built from the singer's "pm1". The total of 31
  // is one more than the page of 30 holds, which makes has_more true.
  answer({qq_singer("0025NhlN2yWrP4", "Jay", "pm1", kAbsent)}, {qq_song("m1", "S1"), qq_song("m2", "S2")}, 31);
  auto r = client->get_artist_detail(Platform::Tencent, " 0025NhlN2yWrP4 ", 0, 30);
  ASSERT_TRUE(r) << r.error().detail();
  // The id comes from the reply, which is why it has no spaces although the request had them.
  EXPECT_EQ(r->id, "0025NhlN2yWrP4");
  EXPECT_EQ(r->name, "Jay");
  EXPECT_EQ(r->description, "About");
  EXPECT_EQ(r->cover_url, client->core().qq_image_base + "/music/photo_new/T001R300x300M000pm1.jpg");
  ASSERT_EQ(r->songs.size(), 2u);
  EXPECT_EQ(r->songs[0].id, "m1");
  EXPECT_TRUE(r->has_more);

  const auto calls = qq.calls();
  // Two entries are recorded, yet the next check finds a single POST to the path: both travel in
  // one body.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(qq.upstream().count(test::QqFake::kPath), 1u);
  const auto info = qq.calls("music.musichallSinger.SingerInfoInter", "GetSingerDetail").at(0);
  const auto songs = qq.calls("music.musichallSong.SongListInter", "GetSingerSongList").at(0);
  EXPECT_EQ(info.key, "singer_info");
  EXPECT_EQ(songs.key, "singer_songs");
  // The id goes out with its spaces. It is checked for being blank but not trimmed.
  EXPECT_EQ(info.param, (json{{"singer_mids", json::array({" 0025NhlN2yWrP4 "})},
                              {"pic", 0},
                              {"group_singer", 0},
                              {"wiki_singer", 1},
                              {"ex_singer", 1}}));
  // Offset and limit become "begin" and "num" unchanged.
  EXPECT_EQ(songs.param, (json{{"singerMid", " 0025NhlN2yWrP4 "}, {"begin", 0}, {"num", 30}, {"order", 1}}));
}

TEST_F(QqArtist, HasMoreComparesTheTotalWithTheSaturatedPageEnd) {
  struct Case {
    std::uint64_t offset, limit, total;
    bool expected;
  };
  // In the third case kMax - 10 + 20 would wrap round to 9 and make the total look larger than the
  // page end. Held at kMax, the end equals the total, so nothing is left. The last case compares
  // 60 with 61.
  for (const auto& c : std::vector<Case>{{0, 30, 31, true}, {0, 30, 30, false}, {kMax - 10, 20, kMax, false}, {30, 30, 61, true}}) {
    answer({}, {}, c.total);
    auto r = client->get_artist_detail(Platform::Tencent, "x", c.offset, c.limit);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->has_more, c.expected) << c.offset << "+" << c.limit << " of " << c.total;
    // No singer: the profile texts stay empty, the songs still come.
    EXPECT_EQ(r->id, "");
    EXPECT_EQ(r->cover_url, "");
  }
}

TEST_F(QqArtist, PictureOrTemplateAddress) {
  // The address expected whenever the reply brings no usable picture; "pm" is the picture id given
  // to the singer below.
  const std::string tmpl = client->core().qq_image_base + "/music/photo_new/T001R300x300M000pm.jpg";
  for (const auto& [pic, expected] : std::vector<std::pair<json, std::string>>{{kAbsent, tmpl},
                                                                               {nullptr, tmpl},
                                                                               {json{{"pic", ""}}, tmpl},
                                                                               {json{{"pic", "https://q.invalid/p.jpg"}}, "https://q.invalid/p.jpg"}}) {
    answer({qq_singer("s", "N", "pm", pic)}, {}, 0);
    auto r = client->get_artist_detail(Platform::Tencent, "s", 0, 10);
    ASSERT_TRUE(r) << pic.dump();
    EXPECT_EQ(r->cover_url, expected) << pic.dump();
  }
  // An empty object is not the same as no picture: once the object is there its "pic" member is
  // required, so the whole call fails.
  answer({qq_singer("s", "N", "pm", json::object())}, {}, 0);
  EXPECT_EQ(client->get_artist_detail(Platform::Tencent, "s", 0, 10).error().message(), kRequestFailed);
}

// The asked id "x" matches neither singer, so the choice goes by position and not by id.
TEST_F(QqArtist, FirstSingerWinsButEveryEntryMustDecode) {
  answer({qq_singer("first", "A", "p", kAbsent), qq_singer("second", "B", "p", kAbsent)}, {}, 0);
  EXPECT_EQ(client->get_artist_detail(Platform::Tencent, "x", 0, 10)->id, "first");
  // The damage is in the second singer, whose data would not be used; the reply is refused all the
  // same.
  json broken = qq_singer("second", "B", "p", kAbsent);
  broken["basic_info"].erase("singer_pmid");
  answer({qq_singer("first", "A", "p", kAbsent), broken}, {}, 0);
  EXPECT_EQ(client->get_artist_detail(Platform::Tencent, "x", 0, 10).error().message(), kRequestFailed);
  qq.reply("music.musichallSong.SongListInter", "GetSingerSongList", qq_error_entry(1000));
  EXPECT_EQ(client->get_artist_detail(Platform::Tencent, "x", 0, 10).error().message(), kRequestFailed);
}

TEST_F(Artist, ChecksComeBeforeAnyRequest) {
  // The QQ token is the wrong one for NetEase, yet a blank id still reports the missing id, so the
  // id is checked before the token.
  const LoginToken qq_t = qq_token(), ne_t = netease_token();
  for (auto platform : {Platform::Netease, Platform::Tencent})
    for (std::optional<std::string_view> id : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                               std::optional<std::string_view>("   ")})
      EXPECT_EQ(client->get_artist_detail(platform, id, 0, 30, &qq_t).error().message(), "missing required id");
  EXPECT_EQ(client->get_artist_detail(Platform::Netease, "1", 0, 30, &qq_t).error().message(), testing::kNeteaseGotTencent);
  EXPECT_EQ(client->get_artist_detail(Platform::Tencent, "1", 0, 30, &ne_t).error().message(), testing::kTencentGotNetease);
  // Counted at the end, so none of the refused calls above may have reached a service.
  EXPECT_EQ(requests(), 0u);
}

}  // namespace
}  // namespace qb::music
