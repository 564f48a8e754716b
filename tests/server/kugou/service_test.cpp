// The Kugou service's pure pieces: signatures and the tracker key (vectors made with Python's
// hashlib), the device pairs, the quality ladder, play addresses, lyric decoding, the like
// helpers and the playlist record.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/cookie_map.hpp"
#include "kugou/credentials.hpp"
#include "kugou/gateway.hpp"
#include "kugou/likes.hpp"
#include "kugou/lyrics.hpp"
#include "kugou/playlists.hpp"
#include "kugou/qr_login.hpp"
#include "kugou/song_url.hpp"
#include "kugou/device.hpp"
#include "quillbeat/common/service_settings.hpp"

namespace qb::server {
namespace {

using nlohmann::json;

constexpr const char* kAppSalt = "T3stAppSa1tT3stAppSa1tT3stAppSa1";
constexpr const char* kWebSalt = "W3bSa1tForTestsW3bSa1tForTestsW3";

TEST(KugouSignature, AppAndWebFormsMatchIndependentVectors) {
  // Inserted out of order: the signature sorts the pairs itself.
  const KugouParams params = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(kugou_joined_params(params), "a=1b=2");
  EXPECT_EQ(kugou_app_signature(params, "", kAppSalt), "0f35aa702c2577d500fcc564a0fd5736");
  // The json type keeps object keys sorted, so the signed body text is {"x":2,"y":1} although y is
  // written first. The parameters are the same as above, which shows that the body takes part in
  // the digest.
  EXPECT_EQ(kugou_app_signature(params, json{{"y", 1}, {"x", 2}}.dump(), kAppSalt), "a5babc8d74e4a589018a6784e49f11b8");
  EXPECT_EQ(kugou_web_signature(params, kWebSalt), "e24cdb1a7cf246a02a2013ed87945658");
  // Values are signed raw, before any URL encoding.
  EXPECT_EQ(kugou_app_signature({{"a", "x y"}, {"b", "中"}}, "", kAppSalt), "b4ca6b98e920b40fe8e85c04255ecb42");
  // A name that is a prefix of another sorts first.
  EXPECT_EQ(kugou_joined_params({{"ab", "2"}, {"a", "1"}, {"B", "0"}}), "B=0a=1ab=2");
}

TEST(KugouSignature, TrackerKey) {
  EXPECT_EQ(kugou_tracker_key("ABCDEF", "trk9salt1", "12345", "42"), "1bb7167b27eda66422486799876df29f");
}

TEST(KugouDevice, MacAndDevComeFromTheDigestOfTheGuid) {
  // The given GUID is kept and the other three values follow from it, so they can be compared with
  // fixed vectors. With a generated GUID they would differ from run to run.
  const auto map = parse_cookie_map(ensure_kugou_device_cookie("KUGOU_API_GUID=abc", ServiceSettings()));
  EXPECT_EQ(map.at("KUGOU_API_MID"), "191415658344158766168031473277922803570");
  EXPECT_EQ(map.at("KUGOU_API_MAC"), "309e04167805");
  EXPECT_EQ(map.at("KUGOU_API_DEV"), "34c2de0ee7daf95e");
}

TEST(KugouCredentials, FirstPresentNameDecides) {
  // The order of names is fixed by the reader, not by the cookie: uid comes first in the text, yet
  // userid supplies the id.
  const auto c = kugou_credentials_of(parse_cookie_map("uid=; userid=9; t=x"));
  EXPECT_EQ(c.user_id, "9");
  EXPECT_EQ(c.token, "x");
  // Being present is enough to end the search. The empty userid gives an empty id and KugooID=5 is
  // not used instead.
  EXPECT_EQ(kugou_credentials_of(parse_cookie_map("userid=; KugooID=5")).user_id, "");
  // Only the first equals sign separates name from value, so the token keeps its own equals signs
  // and ampersand.
  EXPECT_EQ(kugou_credentials_of(parse_cookie_map("KuGoo=a=b&c=d")).token, "a=b&c=d");

  // The play cookie has the same three pairs even without a login: user id and token stay as empty
  // values, and the MID is derived from the GUID.
  EXPECT_EQ(kugou_play_cookie("KUGOU_API_GUID=abc"),
            "userid=; token=; KUGOU_API_MID=191415658344158766168031473277922803570");
  // Other names for the login are rewritten to userid and token, and a MID that is already there
  // is taken over rather than derived.
  EXPECT_EQ(kugou_play_cookie("user_id=7; access_token=tk; KUGOU_API_MID=55"), "userid=7; token=tk; KUGOU_API_MID=55");

  const auto wide = parse_cookie_map("kg_uid=3; key=k");
  // The playlist readers also accept the names kg_uid and key. As the last check here shows, an
  // empty userid stops their search as well.
  EXPECT_EQ(kugou_playlist_user_id(wide), "3");
  EXPECT_EQ(kugou_playlist_token(wide), "k");
  EXPECT_EQ(kugou_playlist_user_id(parse_cookie_map("userid=; KugooID=5")), "");
}

TEST(KugouSongUrl, QualityLadder) {
  // One usable hash needs trimming, and the three others fail in different ways: blank, empty and
  // not a string.
  const json hashes = {{"standard", "s128"}, {"exhigh", " "}, {"lossless", "  sq1  "}, {"hires", ""}, {"jymaster", 5}};
  struct Case {
    const char* requested;
    json hashes;
    const char* level;
    const char* hash;
  };
  // The search starts at the requested level and goes down to the first usable hash, which is
  // trimmed and upper-cased. For jymaster the number 5 is skipped, then the empty hires, and "
  // sq1  " gives lossless with SQ1. For exhigh the blank entry is skipped and standard gives S128.
  // A better level than the requested one is not tried, so exhigh does not end at lossless.
  const Case cases[] = {
      {"hires", hashes, "lossless", "SQ1"},
      {"jymaster", hashes, "lossless", "SQ1"},
      {"exhigh", hashes, "standard", "S128"},
      {"HIRES", hashes, "standard", "S128"},  // case matters: only "standard" is tried
      {"", hashes, "standard", "S128"},
      {"hires", json{{"hires", " "}}, "hires", "PAGEHASH"},
      {"Lossless", json::object(), "Lossless", "PAGEHASH"},
      {"hires", json::array({"x"}), "hires", "PAGEHASH"},
      {"jymaster", json{{"standard", "abc"}}, "standard", "ABC"},
  };
  for (const auto& c : cases) {
    // The page's own hash is used when no level tried has one. The level then stays exactly as
    // requested, odd spelling included, and a hash list that is not an object counts as having
    // none.
    const auto r = resolve_kugou_quality(c.requested, c.hashes, "PAGEHASH");
    EXPECT_EQ(r.level, c.level) << c.requested << " " << c.hashes;
    EXPECT_EQ(r.hash, c.hash) << c.requested << " " << c.hashes;
  }
}

TEST(KugouSongUrl, PlayableAddress) {
  const std::pair<json, std::string> cases[] = {
      {json{{"url", "http://a"}}, "http://a"},
      {json{{"data", {{"play_url", "  http://p  "}}}}, "  http://p  "},
      {json{{"data", {{"play_url", " "}, {"backup_url", "http://b"}}}}, "http://b"},
      {json{{"data", "x"}, {"url", "http://top"}}, ""},  // a "data" that is no object yields nothing
      {json{{"url", json::array({1, "", "http://later"})}, {"src", "http://s"}}, "http://s"},
      {json{{"url", json::array({1, "http://first"})}}, "http://first"},
      {json{{"play_url", 5}}, ""},
      {json(nullptr), ""},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(kugou_playable_url(reply), want) << reply;
}

TEST(KugouLyrics, ContentDecodesOnlyAsStrictBase64OfUtf8) {
  // Line breaks and spaces inside the text are ignored when decoding. Whenever decoding fails, the
  // input comes back unchanged, which is how lyrics sent as plain text get through. In YR== the
  // letter R stands for 17, or 010001, and its last four bits belong to no byte, so they would
  // have to be zero.
  const std::pair<std::string, std::string> cases[] = {
      {"WzAwOjAxLjAwXeS9oOWlvQpbMDA6MDIuMDBd5LiW55WM", "[00:01.00]你好\n[00:02.00]世界"},
      {"WzAwOjAxLjAw\r\nXeS9oOWlvQpbMDA6MDIu MDBd5LiW55WM\n", "[00:01.00]你好\n[00:02.00]世界"},
      {"YQ==", "a"},
      {"YQ", "YQ"},                    // padding required
      {"YR==", "YR=="},                // leftover bits must be zero
      {"Y===", "Y==="},
      {"YQ==YQ==", "YQ==YQ=="},        // padding only at the end
      {"/w==", "/w=="},                // decodes to a byte that is not UTF-8
      {"[00:01]plain lrc", "[00:01]plain lrc"},
  };
  for (const auto& [content, want] : cases) EXPECT_EQ(kugou_decode_lyric(content), want) << content;
}

TEST(KugouLikes, SuccessTestAndIntegerEquality) {
  // One matching field is enough: a status of 1, or an error field of 0, even when status itself
  // is 0. Numbers may come as text with a sign, but not with a space, and 0.0 is not accepted as
  // the integer 0. The unsigned 64-bit maximum must simply compare unequal. A successful object
  // inside an array does not count.
  const std::pair<json, bool> cases[] = {
      {json{{"status", 1}}, true},
      {json{{"status", "1"}}, true},
      {json{{"status", "+1"}}, true},
      {json{{"errcode", "0"}}, true},
      {json{{"errno", 0}}, true},
      {json{{"status", 0}, {"error_code", 0}}, true},
      {json{{"code", 0.0}}, false},
      {json{{"status", "+"}}, false},
      {json{{"status", " 1"}}, false},
      {json{{"status", 0}, {"error_code", 20018}}, false},
      {json{{"status", 18446744073709551615ull}}, false},
      {json::array({json{{"status", 1}}}), false},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(kugou_operation_succeeded(reply), want) << reply;
  EXPECT_TRUE(json_equals_int("-5", -5));
  // A boolean is not an integer here, although true would convert to 1 in C++.
  EXPECT_FALSE(json_equals_int(true, 1));
}

TEST(KugouLikes, BodyOrQueryReaders) {
  const QueryMap query = {{"hash", " q "}, {"albumId", "7"}, {"fileId", "x"}};
  // The body wins and its text is trimmed. A blank body value falls back to the query, whose value
  // is returned with its spaces, as the next check shows.
  EXPECT_EQ(body_or_query_string(json{{"hash", " abc "}}, query, "hash"), "abc");
  EXPECT_EQ(body_or_query_string(json{{"hash", "   "}}, query, "hash"), " q ");
  EXPECT_EQ(body_or_query_string(json::array(), query, "hash"), " q ");
  EXPECT_EQ(body_or_query_string(json::object(), query, "name"), "");

  struct Case {
    json body;
    std::uint64_t want;
  };
  // The second name is read only when the first is absent from the body. A first name with an
  // unusable value, such as -1 or 1.5, leads straight to the query's 7. Text is read as decimal,
  // so "0012" is 12 and "+4" is 4.
  const Case cases[] = {
      {json{{"albumId", "0012"}}, 12},
      {json{{"albumId", -1}, {"album_id", 3}}, 7},  // passed over to the query, never to album_id
      {json{{"albumId", 1.5}}, 7},
      {json{{"album_id", 3}}, 3},
      {json{{"album_id", "+4"}}, 4},
      {json::object(), 7},
  };
  for (const auto& c : cases) EXPECT_EQ(body_or_query_u64(c.body, query, "albumId", "album_id"), c.want) << c.body;
  // The query's fileId is "x", which is no number, so the result is 0 rather than an error.
  EXPECT_EQ(body_or_query_u64(json::object(), query, "fileId", "file_id"), 0u);
}

TEST(KugouLikes, RequestBodies) {
  // The user id is passed as text but becomes a JSON number when it reads as an integer. The last
  // two arguments land in album_id and mixsongid.
  EXPECT_EQ(kugou_add_song_body("12345", "tk", "ABC", "Song", 3, 4),
            json::parse(R"({"data":[{"album_id":3,"bitrate":0,"hash":"ABC","mixsongid":4,"name":"Song","number":1,
                "size":0,"sort":0,"timelen":0}],"list_ver":0,"listid":2,"scene":"false;null","slow_upload":1,
                "token":"tk","type":0,"userid":12345})"));
  // "u-1" is not an integer and stays text, while "+7" below becomes the number 7.
  EXPECT_EQ(kugou_delete_song_body("u-1", "tk", 12),
            json::parse(R"({"data":[{"fileid":12}],"list_ver":0,"listid":2,"token":"tk","type":0,"userid":"u-1"})"));
  EXPECT_EQ(kugou_delete_song_body("+7", "tk", 1)["userid"], 7);
}

TEST(KugouLikes, HashLookups) {
  // Hashes are compared without regard to case, so the first and third tracks share one hash. The
  // second has no file id and the last has no hash.
  const std::vector<json> tracks = {json{{"hash", "aaa"}, {"fileid", 1}}, json{{"hash", "BBB"}},
                                    json{{"hash", "AAA"}, {"fileid", "2"}}, json{{"name", "no hash"}}};
  const auto index = kugou_liked_index(tracks);
  // The track without a hash is left out and the two spellings of AAA fold into one entry, which
  // leaves two. File ids are kept as text, empty when absent.
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("AAA"), "2");  // the later entry wins
  EXPECT_EQ(index.at("BBB"), "");
  // This lookup returns the first match, the index above keeps the last, so for a duplicate hash
  // they give different file ids.
  const auto first = find_kugou_track_by_hash(tracks, "AAA");
  ASSERT_TRUE(first);
  EXPECT_EQ(kugou_record_file_id(*first), 1u);  // the earlier entry
  EXPECT_TRUE(kugou_tracks_contain_hash(tracks, "BBB"));
  // The whole hash must match, not just its beginning.
  EXPECT_FALSE(kugou_tracks_contain_hash(tracks, "BB"));
}

TEST(KugouPlaylists, RecordFromAnyShape) {
  // The blank name is passed over for specialname, {size} in the picture address becomes 240, the
  // count turns from text into a number and the list id from a number into text.
  const json full = {{"listid", 12345},       {"name", "  "},   {"specialname", "Title"},
                     {"pic", "http://p/{size}/c.jpg"}, {"count", "18"}, {"nickname", "User"}};
  EXPECT_EQ(map_kugou_playlist(full), (json{{"cover", "http://p/240/c.jpg"},
                                           {"creator", "User"},
                                           {"id", "12345"},
                                           {"name", "Title"},
                                           {"provider", "kugou"},
                                           {"source", "kugou"},
                                           {"trackCount", 18},
                                           {"type", "kugou"}}));
  const json defaults = {{"cover", ""},       {"creator", "酷狗音乐"}, {"id", ""},          {"name", "酷狗歌单"},
                         {"provider", "kugou"}, {"source", "kugou"},    {"trackCount", 0}, {"type", "kugou"}};
  EXPECT_EQ(map_kugou_playlist(json::object()), defaults);
  // Items that are not objects still produce a record of defaults, and equal records are not
  // merged.
  EXPECT_EQ(collect_kugou_playlists({json(5), json("x")}), (std::vector<json>{defaults, defaults}));
}

TEST(KugouQrKey, KeyShapeAndCookieEscape) {
  // Letters, digits, hyphen, underscore and dot are allowed. The refused keys below include the
  // empty one, one of 129 characters and ones holding characters with a meaning in a URL.
  for (const char* good : {"abc123", "A-b_c.d", "0123456789abcdef0123456789abcdef"}) EXPECT_TRUE(is_kugou_qr_key(good));
  for (std::string bad : {std::string(), std::string(129, 'a'), std::string("a b"), std::string("a&b=c"),
                          std::string("a/b"), std::string("中")})
    EXPECT_FALSE(is_kugou_qr_key(bad)) << bad;
  // The hyphen is escaped too, although common URL encoding leaves it alone. The Chinese character
  // becomes its three UTF-8 bytes.
  EXPECT_EQ(kugou_cookie_escape("A b中-"), "A%20b%E4%B8%AD%2D");
}

}  // namespace
}  // namespace qb::server
