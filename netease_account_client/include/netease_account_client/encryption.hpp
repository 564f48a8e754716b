#pragma once
// The three encodings NetEase accepts request parameters in. Keys, IV, public key, digest words
// and separator come from ServiceSettings ("weapi_preset_key", "weapi_iv", "weapi_public_key",
// "eapi_key", "eapi_digest_words", "eapi_separator", "linuxapi_key").
//
// No input text makes them fail; they answer nothing only when the settings are unusable
// (a key or IV that is not 16 bytes, an unreadable public key, not three digest words).

#include <optional>
#include <string>
#include <string_view>

#include "quillbeat/common/service_settings.hpp"

namespace qb::account {

inline constexpr std::string_view kWeapiKeyAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// AES-128-CBC with the weapi IV and PKCS #7 padding.
std::optional<std::string> aes_cbc_encrypt(std::string_view data, std::string_view key,
                                           const ServiceSettings& settings);
// AES-128-ECB with PKCS #7 padding.
std::optional<std::string> aes_ecb_encrypt(std::string_view data, std::string_view key);

struct WeapiForm {
  std::string params;
  std::string enc_sec_key;
};

// 16 characters of kWeapiKeyAlphabet from fresh random bytes (byte mod 62).
std::string weapi_random_key();
std::optional<WeapiForm> weapi_encrypt(std::string_view text, const ServiceSettings& settings);
// The same with a given 16-character key; for reproducible vectors.
std::optional<WeapiForm> weapi_encrypt_with_key(std::string_view text, std::string_view random_key,
                                                const ServiceSettings& settings);

// Upper-case hex of AES-ECB over path + sep + json + sep + md5(words[0] path words[1] json words[2]).
std::optional<std::string> eapi_encrypt(std::string_view path, std::string_view json, const ServiceSettings& settings);

// Upper-case hex of AES-ECB over the JSON text with the linuxapi key.
std::optional<std::string> linuxapi_encrypt(std::string_view json, const ServiceSettings& settings);

}  // namespace qb::account
