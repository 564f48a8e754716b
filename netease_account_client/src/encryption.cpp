/*
 * Encrypts request parameters in three schemes, with keys and other constants taken from
 * ServiceSettings. The weapi scheme runs AES-CBC twice and sends the random second key along under
 * RSA; the eapi scheme passes path and JSON to a shared helper; the linuxapi scheme is one AES-ECB
 * pass written as upper-case hex. A key of the wrong length gives an empty result.
 */
#include "netease_account_client/encryption.hpp"

#include <span>

#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/eapi.hpp"

namespace qb::account {
namespace {

constexpr std::size_t kKeySize = 16;

}  // namespace

std::optional<std::string> aes_cbc_encrypt(std::string_view data, std::string_view key,
                                           const ServiceSettings& settings) {
  const std::string& iv = settings.text("weapi_iv");
  // AES-128 needs a 16-byte key and CBC a 16-byte initial block, so a setting of another length
  // stops here.
  if (key.size() != kKeySize || iv.size() != kKeySize) return std::nullopt;
  return crypto::aes128_cbc_encrypt(data, key, iv);
}

std::optional<std::string> aes_ecb_encrypt(std::string_view data, std::string_view key) {
  if (key.size() != kKeySize) return std::nullopt;
  return crypto::aes128_ecb_encrypt(data, key);
}

std::string weapi_random_key() {
  const std::string bytes = crypto::random_bytes(kKeySize);
  std::string key(kKeySize, '\0');
  // The cast keeps the remainder from going negative for bytes of 0x80 and up, which would index
  // outside the alphabet.
  for (std::size_t i = 0; i < kKeySize; ++i)
    key[i] = kWeapiKeyAlphabet[static_cast<unsigned char>(bytes[i]) % kWeapiKeyAlphabet.size()];
  return key;
}

std::optional<WeapiForm> weapi_encrypt_with_key(std::string_view text, std::string_view random_key,
                                                const ServiceSettings& settings) {
  if (random_key.size() != kKeySize) return std::nullopt;
  auto first = aes_cbc_encrypt(text, settings.text("weapi_preset_key"), settings);
  if (!first) return std::nullopt;
  // The second pass encrypts the Base64 text of the first result, not its raw bytes, so the layers
  // must be undone in that order.
  auto second = aes_cbc_encrypt(crypto::base64_encode(*first), random_key, settings);
  if (!second) return std::nullopt;
  // The AES pass used the key as given, but RSA gets it backwards; changing one without the other
  // breaks decryption.
  std::string reversed(random_key.rbegin(), random_key.rend());
  auto rsa = crypto::rsa_raw_public(reversed, settings.text("weapi_public_key"));
  if (!rsa) return std::nullopt;
  return WeapiForm{crypto::base64_encode(*second), crypto::hex_lower(*rsa)};
}

std::optional<WeapiForm> weapi_encrypt(std::string_view text, const ServiceSettings& settings) {
  return weapi_encrypt_with_key(text, weapi_random_key(), settings);
}

std::optional<std::string> eapi_encrypt(std::string_view path, std::string_view json, const ServiceSettings& settings) {
  const auto& words = settings.texts("eapi_digest_words");
  const std::string& key = settings.text("eapi_key");
  // The count must be checked before the span below is built, since a span of fixed extent 3 over
  // fewer elements is undefined behaviour.
  if (words.size() != 3 || key.size() != kKeySize) return std::nullopt;
  return crypto::eapi_params(path, json, key, std::span<const std::string, 3>(words.data(), 3),
                             settings.text("eapi_separator"));
}

std::optional<std::string> linuxapi_encrypt(std::string_view json, const ServiceSettings& settings) {
  auto cipher = aes_ecb_encrypt(json, settings.text("linuxapi_key"));
  if (!cipher) return std::nullopt;
  return crypto::hex_upper(*cipher);
}

}  // namespace qb::account
