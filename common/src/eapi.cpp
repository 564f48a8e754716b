/*
 * Builds an encrypted request parameter: path and JSON text are joined with an MD5 digest that
 * binds them to the three digest words, then AES-128-ECB encrypted and written as upper-case hex.
 */
#include "quillbeat/common/eapi.hpp"

#include "quillbeat/common/crypto.hpp"

namespace qb::crypto {

std::string eapi_params(std::string_view path, std::string_view json_text, std::string_view key,
                        std::span<const std::string, 3> digest_words, std::string_view separator) {
  std::string message;
  message.reserve(digest_words[0].size() + path.size() + digest_words[1].size() + json_text.size() +
                  digest_words[2].size());
  message.append(digest_words[0]).append(path).append(digest_words[1]).append(json_text).append(digest_words[2]);

  std::string plain;
  // The 32 spare bytes hold the MD5 digest in hex.
  plain.reserve(path.size() + json_text.size() + 2 * separator.size() + 32);
  plain.append(path).append(separator).append(json_text).append(separator).append(md5_hex(message));
  return hex_upper(aes128_ecb_encrypt(plain, key));
}

}  // namespace qb::crypto
