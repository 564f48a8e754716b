/*
 * Wraps OpenSSL for random bytes, digests, AES-128 and unpadded RSA, and adds its own base64, hex
 * and FNV-1a code. Binary data travels in std::string and std::string_view, as raw bytes rather
 * than text. The AES functions share one cipher routine and the RSA functions one modular
 * exponentiation, each caller first unpacking its key format. Wrong key or IV sizes and failing
 * random or digest calls throw, while malformed keys, ciphertexts and encodings give an empty
 * optional.
 */
#include "quillbeat/common/crypto.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace qb::crypto {
namespace {

// These deleters let unique_ptr own the OpenSSL objects, so the early returns below release them.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// An empty iv means the mode takes none. OpenSSL's default block padding stays on: encrypting 16
// bytes gives 32, and decrypting fails when the length is no multiple of 16 or the padding does
// not check out.
std::optional<std::string> run_cipher(const EVP_CIPHER* cipher, bool encrypt, std::string_view data,
                                      std::string_view key, std::string_view iv) {
  if (key.size() != 16) throw std::invalid_argument("AES-128 key must be 16 bytes");
  if (!iv.empty() && iv.size() != 16) throw std::invalid_argument("AES IV must be 16 bytes");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::bad_alloc();
  if (EVP_CipherInit_ex2(ctx.get(), cipher, u8(key), iv.empty() ? nullptr : u8(iv), encrypt ? 1 : 0, nullptr) != 1)
    return std::nullopt;
  // Padding adds at most one 16-byte block, so 32 spare bytes are enough; the string is cut to the
  // real length at the end.
  std::string out(data.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n1, u8(data), static_cast<int>(data.size())) != 1) return std::nullopt;
  // The last block is written behind the n1 bytes already produced. When decrypting, this is the
  // step that checks and strips the padding.
  if (EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

std::string digest(const char* name, std::string_view data) {
  // Room for the longest digest OpenSSL has; len then tells how much was used, 16 bytes for MD5
  // and 20 for SHA-1.
  unsigned char md[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (EVP_Q_digest(nullptr, name, nullptr, data.data(), data.size(), md, &len) != 1)
    throw std::runtime_error("digest failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

BnPtr bn_param(EVP_PKEY* key, const char* name) {
  // Starting from null makes OpenSSL allocate the number, which BnPtr then owns. A key without the
  // named part, such as one that is not RSA, gives null.
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return nullptr;
  return BnPtr(bn);
}

// Computes message^exponent mod modulus with both sides as big-endian numbers and no padding
// scheme. Leading zero bytes are not kept, so the result can be shorter than the modulus, and a
// result of zero is an empty string.
std::optional<std::string> mod_exp(std::string_view message, const BIGNUM* exponent, const BIGNUM* modulus) {
  BnPtr m(BN_bin2bn(u8(message), static_cast<int>(message.size()), nullptr));
  BnPtr r(BN_new());
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!m || !r || !ctx) return std::nullopt;
  if (BN_mod_exp(r.get(), m.get(), exponent, modulus, ctx.get()) != 1) return std::nullopt;
  std::string out(static_cast<std::size_t>(BN_num_bytes(r.get())), '\0');
  BN_bn2bin(r.get(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// Gives -1 for any other character, including = and white space, so the decoders must deal with
// padding before they call it.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string hex(std::string_view data, const char* digits) {
  std::string out;
  out.reserve(data.size() * 2);
  // Going through unsigned char keeps the shift from producing a negative index for bytes of 0x80
  // and above.
  for (unsigned char c : data) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("random generator failed");
  return out;
}

std::string random_uuid_v4() {
  std::string b = random_bytes(16);
  // The high half of byte 6 becomes the version, so 0xAB turns into 0x4B. The top two bits of byte
  // 8 become the variant 10, so 0xFF turns into 0xBF and that hex digit is 8, 9, a or b.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  std::string h = hex_lower(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string md5(std::string_view data) { return digest("MD5", data); }
std::string sha1(std::string_view data) { return digest("SHA1", data); }
std::string md5_hex(std::string_view data) { return hex_lower(md5(data)); }

Sha512::Sha512() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha512(), nullptr) != 1)
    throw std::runtime_error("digest failed");
}

Sha512::~Sha512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha512::update(std::string_view data) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1)
    throw std::runtime_error("digest failed");
}

// Gives the 64 raw bytes, not hex. It ends the hash: OpenSSL allows no update after the final step
// without a new initialisation.
std::string Sha512::finish() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len) != 1) throw std::runtime_error("digest failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

// Different lengths are told apart at once, but for equal lengths the time taken does not depend
// on where the first difference is.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string aes128_ecb_encrypt(std::string_view data, std::string_view key) {
  return *run_cipher(EVP_aes_128_ecb(), true, data, key, {});
}
std::string aes128_cbc_encrypt(std::string_view data, std::string_view key, std::string_view iv) {
  // Checked here as well because run_cipher lets an empty IV through for ECB.
  if (iv.size() != 16) throw std::invalid_argument("AES IV must be 16 bytes");
  return *run_cipher(EVP_aes_128_cbc(), true, data, key, iv);
}
std::optional<std::string> aes128_ecb_decrypt(std::string_view data, std::string_view key) {
  return run_cipher(EVP_aes_128_ecb(), false, data, key, {});
}
std::optional<std::string> aes128_cbc_decrypt(std::string_view data, std::string_view key, std::string_view iv) {
  if (iv.size() != 16) throw std::invalid_argument("AES IV must be 16 bytes");
  return run_cipher(EVP_aes_128_cbc(), false, data, key, iv);
}

// Takes the bare base64 of a DER public key, without PEM header lines or line breaks, which
// base64_decode would refuse.
std::optional<std::string> rsa_raw_public(std::string_view message, std::string_view spki_base64) {
  auto der = base64_decode(spki_base64);
  if (!der) return std::nullopt;
  // d2i_PUBKEY moves the pointer it is given, so it gets its own copy.
  const unsigned char* p = u8(*der);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
  if (!key) return std::nullopt;
  auto n = bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N);
  auto e = bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E);
  if (!n || !e) return std::nullopt;
  return mod_exp(message, e.get(), n.get());
}

std::optional<std::string> rsa_raw_private(std::string_view cipher, std::string_view private_key_pem) {
  // The BIO reads straight from the caller's text without copying it, which holds because it does
  // not outlive this call.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())));
  if (!bio) return std::nullopt;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return std::nullopt;
  auto n = bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N);
  auto d = bn_param(key.get(), OSSL_PKEY_PARAM_RSA_D);
  if (!n || !d) return std::nullopt;
  return mod_exp(cipher, d.get(), n.get());
}

std::string base64_encode(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = (std::uint8_t(data[i]) << 16) | (std::uint8_t(data[i + 1]) << 8) | std::uint8_t(data[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two bytes are left. M (0x4D) gives v = 0x4D0000, so the indexes are 19 and 16 and the
  // output is TQ==; Ma gives TWE=.
  if (std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t v = std::uint8_t(data[i]) << 16;
    if (rest == 2) v |= std::uint8_t(data[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// The lenient decoder: padding may be missing or of any length, and bits left over at the end are
// dropped. TQ and TR== both give M.
std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    // Old bits are simply shifted out at the top; at most 12 pending bits are ever needed. For TQ,
    // acc is 0x4D0 with 12 bits, and shifting by 4 leaves 0x4D.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Accepts just one spelling of each byte string: full groups of four, with = only at the end of
// the last group. An empty text gives an empty string.
std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      // Padding positions count as zero bits; an = anywhere else reaches b64_value and is refused.
      // TR== makes n = 0x4D1000, whose low 16 bits are not zero, so it fails the check below.
      int v = k < 4 - pad ? b64_value(text[i + k]) : 0;
      if (v < 0) return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    // The bits beyond the last whole byte must be zero.
    if ((pad == 2 && (n & 0xFFFF) != 0) || (pad == 1 && (n & 0xFF) != 0)) return std::nullopt;
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::string hex_lower(std::string_view data) { return hex(data, "0123456789abcdef"); }
std::string hex_upper(std::string_view data) { return hex(data, "0123456789ABCDEF"); }

// Takes upper and lower case, even mixed. An odd length or any other character gives nothing.
std::optional<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

// The XOR must come before the multiplication, as the other order is a different hash (FNV-1). The
// product wraps modulo 2^64 by design, and empty data gives the starting value.
std::uint64_t fnv1a64(std::string_view data) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace qb::crypto
