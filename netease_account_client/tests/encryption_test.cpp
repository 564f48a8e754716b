// The three encodings against vectors computed independently with the openssl command line,
// their lengths, and round trips through the test fake's decoders.

#include <gtest/gtest.h>

#include <set>

#include "netease_account_client/encryption.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/test/netease_fake.hpp"

namespace qb::account {
namespace {

// The test weapi key pair; the example keys the vectors below were computed with.
ServiceSettings test_settings() {
  ServiceSettings s;
  EXPECT_TRUE(s.set_constant("weapi_public_key", std::string(test::kTestWeapiPublicKeySpki)));
  test::set_example_netease_keys(s);
  return s;
}

bool is_hex(std::string_view s, bool upper) {
  for (char c : s) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f');
    if (!digit && !letter) return false;
  }
  return true;
}

// Computed with (example keys; default separator and digest words):
//   D=$(printf '%s' 'nobody/api/v2/resource/commentsuse{}md5forencrypt' | openssl md5 -r | cut -d' ' -f1)
//   printf '%s' "/api/v2/resource/comments-36cd479b6b5-{}-36cd479b6b5-$D" |
//     openssl enc -aes-128-ecb -K $(printf q7mvzt3xa9pwle5r | xxd -p) | xxd -p | tr a-f A-F
TEST(Encryption, EapiMatchesOpenssl) {
  const auto s = test_settings();
  auto params = eapi_encrypt("/api/v2/resource/comments", "{}", s);
  ASSERT_TRUE(params);
  EXPECT_EQ(*params,
            "6C9D37459E215E04501CEAE59CEE5F12BF090EE46927CA85DCAE642AB06188365F7C26032712B5B7FB303F63B86D7A2140184E1D1B"
            "A676769D70427F34A656B7F0B30F52DB92A4D9D7FA9693F7F44808B6BB754E4E06F1EFE3CC0CDA274DC847");
  // 25 + 13 + 2 + 13 + 32 = 85 bytes of plain text: six blocks, 192 digits.
  EXPECT_EQ(params->size(), 192u);
}

// printf '%s' "$L" | openssl enc -aes-128-ecb -K $(printf 'Wk$7pL!zN3@qT*9m' | xxd -p) | xxd -p | tr a-f A-F
TEST(Encryption, LinuxapiMatchesOpenssl) {
  const auto s = test_settings();
  auto eparams = linuxapi_encrypt(R"({"method":"POST","params":{"id":1},"url":"https://music.163.com/api/x"})", s);
  ASSERT_TRUE(eparams);
  EXPECT_EQ(*eparams,
            "65F7441C47B602F0DDF49FF2DE722C9270E8A3A3CF8359F546F54C2E165F42FE3D4EA38FF809E82951D1722C30397A260CBCCC1D94"
            "3766336A64E2DE4BBEEC3A66319397F064D4EAE99D54E3039B3A3D");
}

// FIRST=$(printf '%s' '{"csrf_token":""}' | openssl enc -aes-128-cbc -K <hex Tq4xRb7LpZ2vNk9w>
//           -iv <hex 9384756102938475> | base64 -w0)
// printf '%s' "$FIRST" | openssl enc -aes-128-cbc -K <hex abcdefghijklmnop> -iv <same> | base64 -w0
// encSecKey: 112 zero bytes + "ponmlkjihgfedcba" through
//   openssl pkeyutl -encrypt -pubin -inkey <test key> -pkeyopt rsa_padding_mode:none, hex, leading zeros cut.
TEST(Encryption, WeapiMatchesOpenssl) {
  const auto s = test_settings();
  auto form = weapi_encrypt_with_key(R"({"csrf_token":""})", "abcdefghijklmnop", s);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->params, "bjofeuzpiD1ZHwQyRCP9b2OZ/yQmE9xS2gDqXFuQcdnzufRnYZvqFTSUtV2o+ldh");
  EXPECT_EQ(form->enc_sec_key,
            "dc44c411826276ecd3a5482bd2dffb69e758c698ecb689f122565f0d24bf499c3ae584feba2eb62526e6fe88b255a052a198eac7fe"
            "14bde13108bc9db1afe14b3394a1b7d6be9d37e6494eaaec61d66f1cafac2ea26329fc9f6c714e6e37afd23094bdb1601344e0227046"
            "e095bc3612460753162a9e4ba26cff41cafd71085b");
}

// The same three encodings with the shipped keys (the services' values):
//   eapi:     as above with -K $(printf e82ckenh8dichen8 | xxd -p)
//   linuxapi: as above with -K $(printf 'rFgB&h#%%2?^eDg:Q' | xxd -p)
//   weapi:    as above with -K <hex 0CoJUm6Qyw8W8jud> -iv <hex 0102030405060708>
TEST(Encryption, ShippedKeysMatchOpenssl) {
  ServiceSettings s;
  ASSERT_TRUE(s.set_constant("weapi_public_key", std::string(test::kTestWeapiPublicKeySpki)));
  auto params = eapi_encrypt("/api/v2/resource/comments", "{}", s);
  ASSERT_TRUE(params);
  EXPECT_EQ(*params,
            "12F5DE9D45BC43BBFF87CD83BA0668CB45B0B536B3EA520FDBC7DDA41E3DC56F89A665F3FF2B75B10678911D4E9910E44A1FB2"
            "22825099E646399C5EDE6B86264C2EA765F286B29AC10DC82C17017B2780DFD61D6B22DDF3F39EF844B53EF89F");
  auto eparams = linuxapi_encrypt(R"({"method":"POST","params":{"id":1},"url":"https://music.163.com/api/x"})", s);
  ASSERT_TRUE(eparams);
  EXPECT_EQ(*eparams,
            "A0D9583F4C5FF68DE851D2893A49DE986BDC9600830840B64DD89587B2E6895CC981F2F7ABE5ECFBBA8487F6A7CD170E4ACA2781E1"
            "2D493F813B3A51892C6AE14A747E79A3D9DF8386CA32229E7FAD58");
  auto form = weapi_encrypt_with_key(R"({"csrf_token":""})", "abcdefghijklmnop", s);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->params, "Xq7VamFhKH1OmZhJfUWqviI00tbweILz08QglvBsyBzamphgzo8DM5n5/oKf79/r");
}

TEST(Encryption, AesLengthsFollowPadding) {
  const auto s = test_settings();
  const std::string key = "0123456789abcdef";
  for (auto [in, out] : {std::pair{0u, 16u}, {1u, 16u}, {15u, 16u}, {16u, 32u}, {31u, 32u}, {32u, 48u}}) {
    const std::string data(in, 'x');
    EXPECT_EQ(aes_ecb_encrypt(data, key)->size(), out) << in;
    EXPECT_EQ(aes_cbc_encrypt(data, key, s)->size(), out) << in;
  }
  auto cbc = aes_cbc_encrypt("abc", key, s);
  EXPECT_EQ(crypto::aes128_cbc_decrypt(*cbc, key, s.text("weapi_iv")), "abc");
}

TEST(Encryption, WeapiShapeAndFreshKeys) {
  const auto s = test_settings();
  auto a = weapi_encrypt("{}", s);
  auto b = weapi_encrypt("{}", s);
  ASSERT_TRUE(a && b);
  // 16 bytes -> 24 base64 characters -> 32 bytes -> 44 characters with one "=".
  EXPECT_EQ(a->params.size(), 44u);
  EXPECT_TRUE(a->params.ends_with("=") && !a->params.ends_with("=="));
  EXPECT_NE(a->params, b->params);
  EXPECT_NE(a->enc_sec_key, b->enc_sec_key);
  for (const auto& f : {*a, *b}) {
    EXPECT_LE(f.enc_sec_key.size(), 256u);
    EXPECT_EQ(f.enc_sec_key.size() % 2, 0u);
    EXPECT_TRUE(is_hex(f.enc_sec_key, false));
  }
}

TEST(Encryption, RandomKeyUsesTheAlphabet) {
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string k = weapi_random_key();
    ASSERT_EQ(k.size(), 16u);
    for (char c : k) {
      ASSERT_NE(kWeapiKeyAlphabet.find(c), std::string_view::npos);
      seen.insert(c);
    }
  }
  EXPECT_GT(seen.size(), 50u);  // every part of the alphabet comes up, not a few letters
}

TEST(Encryption, LengthsOfEapiAndLinuxapi) {
  const auto s = test_settings();
  EXPECT_EQ(linuxapi_encrypt(std::string(31, 'a'), s)->size(), 64u);
  EXPECT_EQ(linuxapi_encrypt(std::string(32, 'a'), s)->size(), 96u);
  auto e = eapi_encrypt("/api/v2/resource/comments", "{}", s);
  EXPECT_TRUE(is_hex(*e, true));
}

TEST(Encryption, RoundTripsThroughTheFakeDecoders) {
  const auto s = test_settings();
  for (std::string text : {std::string("{}"), std::string(R"({"s":"周杰伦 晴天","limit":30})"), std::string(400, 'z'),
                           std::string()}) {
    auto w = weapi_encrypt(text, s);
    ASSERT_TRUE(w);
    EXPECT_EQ(test::decrypt_weapi(w->params, w->enc_sec_key, s), text);
    auto l = linuxapi_encrypt(text, s);
    EXPECT_EQ(test::decrypt_linuxapi(*l, s), text);
    auto e = eapi_encrypt("/api/song/lyric/v1", text, s);
    auto plain = test::decrypt_eapi_params(*e, s);
    ASSERT_TRUE(plain);
    const std::string sep = s.text("eapi_separator");
    const std::string digest = crypto::md5_hex("nobody/api/song/lyric/v1use" + text + "md5forencrypt");
    EXPECT_EQ(*plain, "/api/song/lyric/v1" + sep + text + sep + digest);
  }
}

TEST(Encryption, UnusableSettingsGiveNothing) {
  struct Case {
    const char* key;
    ConstantValue value;
  };
  const Case cases[] = {
      {"weapi_public_key", std::string("bm90IGEga2V5")},
      {"weapi_preset_key", std::string("short")},
      {"weapi_iv", std::string("123")},
      {"eapi_key", std::string("0123456789abcdefX")},
      {"eapi_digest_words", std::vector<std::string>{"a", "b"}},
      {"linuxapi_key", std::string("")},
  };
  for (const auto& c : cases) {
    auto s = test_settings();
    ASSERT_TRUE(s.set_constant(c.key, c.value));
    const bool weapi = weapi_encrypt("{}", s).has_value();
    const bool eapi = eapi_encrypt("/api/x", "{}", s).has_value();
    const bool linux = linuxapi_encrypt("{}", s).has_value();
    const std::string k = c.key;
    EXPECT_EQ(weapi, !k.starts_with("weapi")) << k;
    EXPECT_EQ(eapi, !k.starts_with("eapi")) << k;
    EXPECT_EQ(linux, !k.starts_with("linuxapi")) << k;
  }
  EXPECT_FALSE(weapi_encrypt_with_key("{}", "tooshort", test_settings()));
}

}  // namespace
}  // namespace qb::account
