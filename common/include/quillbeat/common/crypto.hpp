#pragma once
// The standard algorithms the service clients need, over OpenSSL 3's EVP and BIGNUM APIs.
// Byte strings are carried in std::string.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::crypto {

std::string random_bytes(std::size_t n);
// A random (version 4) UUID in its lower-case 8-4-4-4-12 text form.
std::string random_uuid_v4();

std::string md5(std::string_view data);   // 16 raw bytes
std::string sha1(std::string_view data);  // 20 raw bytes
std::string md5_hex(std::string_view data);

// AES-128 with PKCS #7 padding. Keys (and the CBC IV) must be exactly 16 bytes; anything else
// is a programming error and throws std::invalid_argument.
std::string aes128_ecb_encrypt(std::string_view data, std::string_view key);
std::string aes128_cbc_encrypt(std::string_view data, std::string_view key, std::string_view iv);
// Decryption answers nothing when the cipher text or its padding is malformed.
std::optional<std::string> aes128_ecb_decrypt(std::string_view data, std::string_view key);
std::optional<std::string> aes128_cbc_decrypt(std::string_view data, std::string_view key, std::string_view iv);

// Raw RSA (no padding): message bytes read as a big-endian integer m, result m^e mod n as
// big-endian bytes without leading zeros. The key is the base64 text of a DER SubjectPublicKeyInfo.
std::optional<std::string> rsa_raw_public(std::string_view message, std::string_view spki_base64);
// Inverse with a PEM private key; for test fakes that must read what the clients send.
std::optional<std::string> rsa_raw_private(std::string_view cipher, std::string_view private_key_pem);

std::string base64_encode(std::string_view data);  // standard alphabet, "=" padding
// Standard alphabet; padding optional; white space is not allowed.
std::optional<std::string> base64_decode(std::string_view text);
// RFC 4648 strictly: standard alphabet, "=" padding exactly where it belongs, the bits left
// over in the last character zero, nothing else (no white space).
std::optional<std::string> base64_decode_strict(std::string_view text);

std::string hex_lower(std::string_view data);
std::string hex_upper(std::string_view data);
std::optional<std::string> hex_decode(std::string_view text);  // either case

std::uint64_t fnv1a64(std::string_view data);

// SHA-512 over data that arrives in pieces (downloads are checked while they stream).
class Sha512 {
 public:
  Sha512();
  ~Sha512();
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;
  void update(std::string_view data);
  std::string finish();  // 64 raw bytes; the object is spent afterwards

 private:
  void* ctx_;  // EVP_MD_CTX
};

// Equal contents, compared in time that depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace qb::crypto
