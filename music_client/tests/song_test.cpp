// Conversion of both services' song records into the common song.

#include <gtest/gtest.h>

#include "decode/strict_json.hpp"
#include "platform/netease/records.hpp"
#include "platform/tencent/records.hpp"

namespace qb::music {
namespace {

Song netease_song(const std::string& body) {
  auto s = decode::decode_body<netease::NSong>(body);
  EXPECT_TRUE(s) << s.error().message;
  return netease::to_song(std::move(*s));
}

Song qq_song(const std::string& body, std::string_view image_base = "https://y.gtimg.cn") {
  auto s = decode::decode_body<tencent::TSong>(body);
  EXPECT_TRUE(s) << s.error().message;
  return tencent::to_song(std::move(*s), image_base);
}

TEST(SongConversion, NeteaseSongKeepsOrderAndWritesIdsInDecimal) {
  Song s = netease_song(
      R"({"id":18446744073709551615,"name":"晴天","ar":[{"id":2,"name":"周杰伦"},{"id":1,"name":"B"}],)"
      R"("al":{"id":0,"name":"叶惠美","picUrl":"https://p1.music.126.net/x.jpg"},"extra":{"a":1}})");
  EXPECT_EQ(s.id, "18446744073709551615");
  EXPECT_EQ(s.name, "晴天");
  ASSERT_EQ(s.artists.size(), 2u);
  EXPECT_EQ(s.artists[0].id, "2");
  EXPECT_EQ(s.artists[0].name, "周杰伦");
  EXPECT_EQ(s.artists[1].id, "1");
  EXPECT_EQ(s.album_id, "0");
  EXPECT_EQ(s.album_name, "叶惠美");
  EXPECT_EQ(s.cover_url, "https://p1.music.126.net/x.jpg");

  Song empty = netease_song(R"({"id":0,"name":"","artists":[],"album":{"id":3,"name":"","picUrl":""}})");
  EXPECT_EQ(empty.id, "0");
  EXPECT_TRUE(empty.artists.empty());
  EXPECT_EQ(empty.cover_url, "");
}

TEST(SongConversion, QqSongBuildsTheCoverAddressFromThePictureMid) {
  Song s = qq_song(
      R"({"mid":" 003abc ","name":"N","singer":[{"mid":"s1","name":"A"},{"mid":"s2","name":"B"}],)"
      R"("album":{"mid":" al1 ","name":"Alb","pmid":"X1"},"file":{"size":1}})");
  EXPECT_EQ(s.id, " 003abc ");  // passed through as sent, spaces and all
  EXPECT_EQ(s.album_id, " al1 ");
  EXPECT_EQ(s.album_name, "Alb");
  ASSERT_EQ(s.artists.size(), 2u);
  EXPECT_EQ(s.artists[1].id, "s2");
  EXPECT_EQ(s.artists[1].name, "B");
  EXPECT_EQ(s.cover_url, "https://y.gtimg.cn/music/photo_new/T002R300x300M000X1.jpg");

  Song no_pmid = qq_song(R"({"mid":"m","name":"N","singer":[],"album":{"mid":"","name":"","pmid":""}})",
                         "http://127.0.0.1:9");
  EXPECT_EQ(no_pmid.cover_url, "http://127.0.0.1:9/music/photo_new/T002R300x300M000.jpg");
  EXPECT_TRUE(no_pmid.artists.empty());
}

TEST(SongConversion, QqSongNeedsEveryMember) {
  for (const char* body : {R"({"mid":"m","name":"N","singer":[]})",
                           R"({"mid":"m","name":"N","album":{"mid":"","name":"","pmid":""}})",
                           R"({"mid":"m","name":"N","singer":[],"album":{"mid":"","name":""}})",
                           R"({"mid":1,"name":"N","singer":[],"album":{"mid":"","name":"","pmid":""}})"})
    EXPECT_FALSE(decode::decode_body<tencent::TSong>(body)) << body;
}

}  // namespace
}  // namespace qb::music
