#pragma once
// NetEase's "eapi" parameter sealing, shared by the client library and the account client.

#include <span>
#include <string>
#include <string_view>

namespace qb::crypto {

// Upper-case hex of AES-128-ECB under `key` over
//   path + separator + json + separator + md5_hex(words[0] + path + words[1] + json + words[2]).
// The key must be 16 bytes (aes128_ecb_encrypt throws otherwise).
std::string eapi_params(std::string_view path, std::string_view json_text, std::string_view key,
                        std::span<const std::string, 3> digest_words, std::string_view separator);

}  // namespace qb::crypto
