/*
 * Pins the digest, AES, text-encoding, hashing and UUID helpers to fixed outputs, round trips and
 * refusals. Decoders return an optional, so damaged input yields no value instead of a partial
 * string.
 */
#include "quillbeat/common/crypto.hpp"

#include <gtest/gtest.h>

namespace qb::crypto {
namespace {

TEST(Crypto, KnownDigests) {
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex_lower(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Padding adds 1 to 16 bytes, never none: 0 bytes grow to 16, a full block of 16 gains a whole
// extra block, and 31 needs one byte to reach 32.
TEST(Crypto, AesLengthsFollowPkcs7) {
  const std::string key = "0123456789abcdef";
  EXPECT_EQ(aes128_ecb_encrypt("", key).size(), 16u);
  EXPECT_EQ(aes128_ecb_encrypt(std::string(16, 'x'), key).size(), 32u);
  EXPECT_EQ(aes128_ecb_encrypt(std::string(31, 'x'), key).size(), 32u);
}

TEST(Crypto, AesRoundTripsAndRejectsDamage) {
  const std::string key = "0123456789abcdef", iv = "9384756102938475";
  const std::string plain = "{\"a\":1,\"中\":\"文\"}";
  EXPECT_EQ(aes128_ecb_decrypt(aes128_ecb_encrypt(plain, key), key), plain);
  EXPECT_EQ(aes128_cbc_decrypt(aes128_cbc_encrypt(plain, key, iv), key, iv), plain);
  // The 19-byte text encrypts to 32 bytes; dropping one leaves 31, which is no whole number of
  // blocks and must be refused.
  std::string broken = aes128_ecb_encrypt(plain, key);
  broken.pop_back();
  EXPECT_FALSE(aes128_ecb_decrypt(broken, key));
}

// Vector computed independently with: printf 'hello' | openssl enc -aes-128-ecb -K 30313233343536373839616263646566 | xxd -p
TEST(Crypto, AesEcbMatchesOpenSslCommandLine) {
  EXPECT_EQ(hex_lower(aes128_ecb_encrypt("hello", "0123456789abcdef")), "674c7ef38e78cabd9cec9c125823a639");
}

TEST(Crypto, Base64AndHex) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_decode("Zm8="), "fo");
  // Missing "=" padding is tolerated on decoding, while a character outside the alphabet refuses
  // the whole input.
  EXPECT_EQ(base64_decode("Zm8"), "fo");
  EXPECT_FALSE(base64_decode("Zm!v"));
  EXPECT_EQ(hex_upper("\x01\xab"), "01AB");
  EXPECT_EQ(hex_decode("01ab"), std::string("\x01\xab"));
  EXPECT_FALSE(hex_decode("0g"));
}

TEST(Crypto, Fnv1a64) {
  // With no bytes to mix in, the result is the hash's starting value.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("abc"), 0xe71fa2190541574bull);
}

TEST(Crypto, RandomUuidV4Form) {
  const std::string a = random_uuid_v4(), b = random_uuid_v4();
  EXPECT_NE(a, b);
  // An assertion, because the indexing below needs all 36 characters: 32 hex digits and 4 hyphens.
  ASSERT_EQ(a.size(), 36u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-') << a;
    } else {
      EXPECT_NE(std::string_view("0123456789abcdef").find(a[i]), std::string_view::npos) << a;
    }
  }
  EXPECT_EQ(a[14], '4') << a;                                                  // version 4
  EXPECT_NE(std::string_view("89ab").find(a[19]), std::string_view::npos) << a;  // RFC 4122 variant
}

}  // namespace

}  // namespace qb::crypto
