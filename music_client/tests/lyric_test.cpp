// Lyrics: the LRC normaliser, the strict Base64 reading of QQ Music texts, and both services'
// requests and conversions.

#include "platform/lyric.hpp"
#include "quillbeat/common/crypto.hpp"
#include "test_util.hpp"

namespace qb::music {
namespace {

using nlohmann::json;
using namespace test::fixtures;
using testing::kRequestFailed;

TEST(LyricNormalise, LinesOfTheWorkedExamples) {
  // A line counts only if a timestamp stands at its very start, after any byte order marks. The
  // fraction becomes three digits: 5 gives 500, 123456 gives 123, none gives 000. Minutes and
  // seconds need exactly two digits but have no upper limit, so 99:99 passes. Only the unbroken
  // run of timestamps at the start is rewritten; from the first other text or tag on, the line is
  // kept as it is. Anything else gives nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[00:12.34]Hello", "[00:12.340]Hello"},
      {"\xEF\xBB\xBF[01:02.5]x", "[01:02.500]x"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[01:02.5]x\xEF\xBB\xBF", "[01:02.500]x\xEF\xBB\xBF"},
      {"[00:01][00:02.123456]ab", "[00:01.000][00:02.123]ab"},
      {"[00:01.]x", "[00:01.000]x"},
      {"[00:01.00][ar:x]y", "[00:01.000][ar:x]y"},
      {"[99:99.99]x", "[99:99.990]x"},
      {"[00:05.00]", "[00:05.000]"},
      {"[00:05.00][00:06.7] two [00:07.00]", "[00:05.000][00:06.700] two [00:07.00]"},
      {"[00:01.00]\r", "[00:01.000]\r"},
      {"[00:01.00", std::nullopt},
      {"[ti:Title]", std::nullopt},
      {"", std::nullopt},
      {"plain", std::nullopt},
      {" [00:01.00]x", std::nullopt},
      {"[00:01:00]x", std::nullopt},
      {"[1:02.00]x", std::nullopt},
      {"[100:02.00]x", std::nullopt},
      {"[00:01.5a]x", std::nullopt},
      {"[00:1.50]x", std::nullopt},
      {"[0a:01.00]x", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(normalize_lrc_line(line), expected) << line;
}

TEST(LyricNormalise, WholeTexts) {
  // The CR of a CRLF goes when the text is split, since normalize_lrc_line keeps a CR, as its
  // cases show. Lines without a timestamp are dropped and the rest joined by "\n", with none at
  // the end.
  EXPECT_EQ(normalize_lyric("[00:01.00]a\r\n\r\n[00:02.00]b\r\n"), "[00:01.000]a\n[00:02.000]b");
  EXPECT_EQ(normalize_lyric("[ti:T]\n[ar:A]\n"), "");
  EXPECT_EQ(normalize_lyric(""), "");
  EXPECT_EQ(normalize_lyric("\n\n[00:01]x"), "[00:01.000]x");
  // A lone CR does not split the line.
  EXPECT_EQ(normalize_lyric("[00:01]a\r[00:02]b"), "[00:01.000]a\r[00:02]b");
}

TEST(LyricBase64, CanonicalPaddingOnly) {
  EXPECT_EQ(crypto::base64_decode_strict(""), "");
  EXPECT_EQ(crypto::base64_decode_strict("QQ=="), "A");
  EXPECT_EQ(crypto::base64_decode_strict("QUI="), "AB");
  EXPECT_EQ(crypto::base64_decode_strict("QUJD"), "ABC");
  EXPECT_EQ(crypto::base64_decode_strict("+/+/"), std::string("\xfb\xff\xbf"));
  // QR== and QUJ= have the right length and padding, but their last letter carries bits that no
  // output byte uses, and these must be zero. The others have missing, surplus or misplaced
  // padding, whitespace, or letters of the URL alphabet.
  for (const char* bad : {"QQ", "QQ=", "QUI", "QR==", "QUJ=", "QQ==QQ==", "Q===", "=QQQ", "QQ=A", "QU I", "QUI=\n", "-_-_"})
    EXPECT_FALSE(crypto::base64_decode_strict(bad)) << bad;
  // Text that does not decode, or decodes to bytes that are not UTF-8, is used as received.
  EXPECT_EQ(decode_lyric_text("[00:01.00]x"), "[00:01.00]x");
  // This is valid Base64 for the single byte 0xFF, which cannot occur in UTF-8, so the text is
  // returned undecoded.
  EXPECT_EQ(decode_lyric_text("/w=="), "/w==");
  EXPECT_EQ(decode_lyric_text(crypto::base64_encode("[00:01]中")), "[00:01]中");
}

class Lyric : public testing::ServicesTest {};

constexpr const char* kNeteasePath = "/api/song/lyric/v1";
constexpr const char* kQqModule = "music.musichallSong.PlayLyricInfo";
constexpr const char* kQqMethod = "GetPlayLyricInfo";

TEST_F(Lyric, NeteaseRequestAndTranslation) {
  netease.reply(kNeteasePath, netease_lyric_reply("[ti:x]\n[00:01.00]原文\n", json{{"lyric", "[00:01.00]translation"}}));
  // The spaces around the id are kept, both in the request and in the result. Only an id made of
  // nothing but spaces is refused, as tested further down.
  auto r = client->get_lyric(Platform::Netease, " 186016 ");
  ASSERT_TRUE(r) << r.error().detail();
  EXPECT_EQ(r->id, " 186016 ");
  EXPECT_EQ(r->lyric, "[00:01.000]原文");
  EXPECT_EQ(r->trans, "[00:01.000]translation");
  EXPECT_EQ(netease.calls(kNeteasePath).at(0).params,
            (json{{"e_r", false}, {"header", client->core().eapi.header_json}, {"id", " 186016 "}, {"lv", -1}, {"tv", -1}}));
}

TEST_F(Lyric, NeteaseWithoutUsableTranslation) {
  // A translation that is empty after normalising is reported as none, not as an empty string. The
  // tag line in the last case has no timestamp, so nothing of it remains.
  for (const json& tlyric : {json(nullptr), kAbsent, json{{"lyric", ""}}, json{{"lyric", "[by:someone]"}}}) {
    netease.reply(kNeteasePath, netease_lyric_reply("[00:01]a", tlyric));
    auto r = client->get_lyric(Platform::Netease, "1");
    ASSERT_TRUE(r) << tlyric.dump();
    EXPECT_FALSE(r->trans) << tlyric.dump();
    EXPECT_EQ(r->lyric, "[00:01.000]a");
  }
}

TEST_F(Lyric, QqDecodesBase64TextsAndPairsTheTranslation) {
  // The lyric is encoded as a whole, line breaks included, so decoding has to come before the
  // split into lines. Normalising first would find no timestamp in the Base64 text.
  qq.reply(kQqModule, kQqMethod,
           qq_lyric_entry(crypto::base64_encode("[ti:t]\r\n[00:01.00]原文\r\n"), crypto::base64_encode("[00:01.00]译文")));
  auto r = client->get_lyric(Platform::Tencent, "0039MnYb0qxYhV");
  ASSERT_TRUE(r) << r.error().detail();
  EXPECT_EQ(r->id, "0039MnYb0qxYhV");
  EXPECT_EQ(r->lyric, "[00:01.000]原文");
  EXPECT_EQ(r->trans, "[00:01.000]译文");

  const auto call = qq.calls(kQqModule, kQqMethod).at(0);
  EXPECT_EQ(call.key, "result");
  EXPECT_EQ(call.param, (json{{"songMID", "0039MnYb0qxYhV"}, {"trans", 1}, {"roma", 0}, {"crypt", 0}, {"type", 0}}));
  EXPECT_EQ(call.comm.size(), 4u);
  // Without a token the Cookie header is still sent, with an empty value.
  EXPECT_EQ(*call.request.headers.find("cookie"), "");
}

TEST_F(Lyric, QqTextCases) {
  struct Case {
    const char* what;
    json lyric, trans;
    std::string expected_lyric;
    std::optional<std::string> expected_trans;
  };
  // Lyric and translation are decoded separately: in the case with missing padding the lyric ends
  // up empty while its plain translation is kept. An empty lyric stays an empty string, but an
  // empty translation becomes nullopt. Plain LRC passes through because "[" is not a Base64
  // letter.
  const std::vector<Case> cases = {
      {"plain LRC passes undecoded", "[00:01.00]a", nullptr, "[00:01.000]a", std::nullopt},
      {"empty translation", crypto::base64_encode("[00:01]a"), "", "[00:01.000]a", std::nullopt},
      {"absent translation", crypto::base64_encode("[00:01]a"), kAbsent, "[00:01.000]a", std::nullopt},
      {"translation of tags only", crypto::base64_encode("[00:01]a"), crypto::base64_encode("[ti:x]"), "[00:01.000]a",
       std::nullopt},
      {"metadata only", crypto::base64_encode("[ti:T]\n[ar:A]"), nullptr, "", std::nullopt},
      {"empty lyric", "", nullptr, "", std::nullopt},
      // "[00:01]a" in Base64 without its padding: not decoded, so no timed line remains.
      {"missing padding used as received", "WzAwOjAxXWE", "[00:02]b", "", "[00:02.000]b"},
      {"padded form decodes", "WzAwOjAxXWE=", nullptr, "[00:01.000]a", std::nullopt},
  };
  for (const auto& c : cases) {
    qq.reply(kQqModule, kQqMethod, qq_lyric_entry(c.lyric, c.trans));
    auto r = client->get_lyric(Platform::Tencent, "m");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->lyric, c.expected_lyric) << c.what;
    EXPECT_EQ(r->trans, c.expected_trans) << c.what;
  }
}

TEST_F(Lyric, NeteaseSongsWithoutLyricsGiveTheEmptyLyric) {
  // A missing or null lrc means a song without lyrics, which is a success with an empty text. The
  // last body shows that a translation alone does not change this.
  for (const char* body : {R"({"uncollected":true,"sgc":true,"sfy":false,"qfy":false,"needDesc":true,"code":200,"briefDesc":null})",
                           R"({"nolyric":true,"code":200})", R"({"lrc":null,"tlyric":null,"yrc":null,"code":200})",
                           R"({"code":200,"tlyric":{"lyric":"[00:01.00]t"}})"}) {
    // The handler holds body by reference, so it may be called only within this round of the loop;
    // the next round replaces it.
    netease.on(kNeteasePath, [&](const test::NeteaseCall&) { return test::FakeResponse::json(body); });
    auto r = client->get_lyric(Platform::Netease, "7");
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->id, "7");
    EXPECT_EQ(r->lyric, "") << body;
  }
}

TEST_F(Lyric, UnreadableRepliesAndChecks) {
  // An lrc that is present must be an object with a lyric in it. A plain string or an empty object
  // fails, unlike the null or missing lrc above.
  netease.reply(kNeteasePath, json{{"code", 200}, {"lrc", "[00:01.00]a"}});
  EXPECT_EQ(client->get_lyric(Platform::Netease, "1").error().message(), kRequestFailed);
  netease.reply(kNeteasePath, json{{"code", 200}, {"lrc", json::object()}});
  EXPECT_EQ(client->get_lyric(Platform::Netease, "1").error().message(), kRequestFailed);
  // For QQ Music the lyric member is required: without it the call fails, while an empty string is
  // a valid empty lyric.
  qq.reply(kQqModule, kQqMethod, qq_lyric_entry(kAbsent, nullptr));
  EXPECT_EQ(client->get_lyric(Platform::Tencent, "1").error().message(), kRequestFailed);
  qq.reply(kQqModule, kQqMethod, qq_error_entry(24001));
  EXPECT_EQ(client->get_lyric(Platform::Tencent, "1").error().message(), kRequestFailed);
  // The calls above did reach the fakes, so the checks below are measured against this count and
  // not against zero.
  const std::size_t sent = requests();

  const LoginToken qq_t = qq_token(), ne_t = netease_token();
  EXPECT_EQ(client->get_lyric(Platform::Netease, "  ").error().message(), "missing required id");
  EXPECT_EQ(client->get_lyric(Platform::Netease, "1", &qq_t).error().message(), testing::kNeteaseGotTencent);
  EXPECT_EQ(client->get_lyric(Platform::Tencent, "1", &ne_t).error().message(), testing::kTencentGotNetease);
  EXPECT_EQ(requests(), sent);
}

TEST_F(Lyric, QqTokenAddsUinAndGtk) {
  qq.reply(kQqModule, kQqMethod, qq_lyric_entry("", nullptr));
  const LoginToken t = qq_token();
  ASSERT_TRUE(client->get_lyric(Platform::Tencent, "m", &t));
  // uin is expected as a string. g_tk is compared with what the helper computes from the key given
  // here, which has to be the key inside qq_token().
  const auto comm = qq.calls().at(0).comm;
  EXPECT_EQ(comm["uin"], "2233");
  EXPECT_EQ(comm["g_tk"], test::qq_expected_g_tk("Q_H_L_key"));
}

}  // namespace
}  // namespace qb::music
