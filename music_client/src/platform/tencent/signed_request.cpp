/*
 * Builds, signs and sends the POST behind signed_request, and supplies the checks that it runs on
 * the reply. signed_send lays the caller's "comm" members over base_comm, serialises the body
 * once, signs that text and puts the signature in the query. load_sign_constants checks the shape
 * of the constants that sign_text works with. One GUID is shared by the whole process, while each
 * thread draws from its own random engines.
 */
#include "platform/tencent/signed_request.hpp"

#include <chrono>
#include <mutex>
#include <random>

#include "client/core.hpp"
#include "platform/json_text.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::music::tencent {
namespace {

constexpr std::string_view kCgiPath = "/cgi-bin/musics.fcg";

// The code is optional so that an entry without one still decodes; refusing_code then reads it as
// no refusal.
struct EntryCode {
  std::optional<std::int64_t> code;
};
struct EntryStatus {
  std::optional<EntryCode> result;
};

constexpr auto fields_of(decode::Type<EntryCode>) {
  return decode::record<EntryCode>("EntryCode", decode::field("code", &EntryCode::code));
}
constexpr auto fields_of(decode::Type<EntryStatus>) {
  return decode::record<EntryStatus>("EntryStatus", decode::field("result", &EntryStatus::result));
}

// A negative number would turn into a huge index in the cast, so it is refused with the constant's
// name in the error. An empty list is accepted and adds no characters to the signature.
std::expected<std::vector<std::size_t>, std::string> positions(const ServiceSettings& settings, std::string_view key) {
  std::vector<std::size_t> out;
  for (auto n : settings.numbers(key)) {
    if (n < 0) return std::unexpected("constant \"" + std::string(key) + "\" must hold positions from 0");
    out.push_back(static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

// The mask needs exactly one byte for each of the 20 SHA-1 bytes, so 19 entries or a value of 256
// fail here. Head and tail get no upper limit, because sign_text skips positions past the end of
// the digest text.
std::expected<SignConstants, std::string> load_sign_constants(const ServiceSettings& settings) {
  SignConstants c;
  auto head = positions(settings, "qq_sign_head");
  if (!head) return std::unexpected(head.error());
  auto tail = positions(settings, "qq_sign_tail");
  if (!tail) return std::unexpected(tail.error());
  c.head = std::move(*head);
  c.tail = std::move(*tail);
  const auto& mask = settings.numbers("qq_sign_mask");
  if (mask.size() != c.mask.size()) return std::unexpected("constant \"qq_sign_mask\" must hold 20 bytes");
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] < 0 || mask[i] > 255) return std::unexpected("constant \"qq_sign_mask\" must hold bytes 0 to 255");
    c.mask[i] = static_cast<std::uint8_t>(mask[i]);
  }
  return c;
}

std::string sign_text(std::string_view body, const SignConstants& c) {
  const std::string digest = crypto::sha1(body);
  const std::string hex = crypto::hex_upper(digest);

  std::string out = "zzc";
  // The digest text has positions 0 to 39; a position of 40 or more is skipped rather than read
  // out of bounds. Order and repeats in the list carry over to the output.
  for (std::size_t p : c.head)
    if (p < hex.size()) out += hex[p];

  // The middle works on the 20 raw digest bytes, not on their hex text. Base64 makes 28 characters
  // of them, one being "=" padding, so at most 27 are left after the symbols are dropped, and the
  // signature's length varies with the body.
  std::string middle(20, '\0');
  for (std::size_t i = 0; i < 20; ++i)
    middle[i] = static_cast<char>(static_cast<std::uint8_t>(digest[i]) ^ c.mask[i]);
  for (char ch : crypto::base64_encode(middle))
    if (ch != '+' && ch != '/' && ch != '=' && ch != '\\') out += ch;

  for (std::size_t p : c.tail)
    if (p < hex.size()) out += hex[p];

  // Lower-casing comes last because both the hex digits and the base64 text bring in capitals.
  // What remains is letters and digits, so the signature can stand in a URL without escaping.
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

std::string sign(const nlohmann::json& body, const SignConstants& c) { return sign_text(compact_json(body), c); }

std::uint32_t hash33(std::string_view text) {
  std::uint32_t h = 5381;
  // For "a" the result is 5381 * 33 + 97 = 177670, and empty text gives 5381. A length of 0 marks
  // invalid UTF-8; stepping one byte then keeps the loop from standing still. Unsigned arithmetic
  // wraps on long input.
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t len = qb::text::decode_utf8(text, i, cp);
    h = h * 33u + static_cast<std::uint32_t>(len == 0 ? 0xFFFD : cp);
    i += len == 0 ? 1 : len;
  }
  return h & 0x7fffffffu;
}

std::string get_guid() {
  static constexpr std::string_view kAlphabet = "ABCDEF1234567890";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  // Both ends of the distribution are inclusive, hence size - 1. The engine is per thread, so
  // drawing needs no lock.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out(32, ' ');
  for (char& c : out) c = kAlphabet[pick(engine)];
  return out;
}

const std::string& tencent_guid() {
  // Initialisation of a local static is thread-safe, so threads racing on the first call still get
  // the same GUID.
  static const std::string guid = get_guid();
  return guid;
}

std::string search_id_from(std::uint64_t a, std::uint64_t b, std::uint64_t unix_ms) {
  // The remainder is below 2^32 and so stays clear of b's part. With a = 1, b = 0 and unix_ms =
  // 86400005, t is 5 and the id is 2^54 + 5 = 18014398509481989.
  const std::uint64_t t = unix_ms % 86'400'000;
  return std::to_string((a << 54) + (b << 32) + t);
}

std::string get_search_id() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  const std::uint64_t a = std::uniform_int_distribution<std::uint64_t>(1, 20)(engine);
  const std::uint64_t b = std::uniform_int_distribution<std::uint64_t>(0, 4'194'304)(engine);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which would become a huge unsigned number; 0
  // is used instead.
  return search_id_from(a, b, ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
}

nlohmann::json base_comm(const TencentLoginToken* token) {
  nlohmann::json comm{{"ct", 19}, {"cv", 2201}, {"chid", "0"}};
  // Without a token, "uin" and "g_tk" are left out rather than sent empty. "g_tk" is computed from
  // the same musickey that goes into the cookie, so the two agree.
  if (token) {
    comm["uin"] = std::to_string(token->musicid);
    comm["g_tk"] = hash33(token->musickey);
  }
  comm["guid"] = tencent_guid();
  return comm;
}

// An entry {"code":1000} returns 1000. A code of 0, a missing code and a missing "result" all
// return nothing.
std::optional<std::int64_t> refusing_code(const decode::Value& reply) {
  auto status = decode_value(reply, decode::Type<EntryStatus>{});
  // A status of another shape is left to the reply's own decoding.
  if (!status || !status->result || !status->result->code || *status->result->code == 0) return std::nullopt;
  return status->result->code;
}

MusicClientError decode_failure(const decode::Error& error) {
  return MusicClientError::request("reply of " + std::string(kCgiPath) + " does not decode: " + error.message);
}

std::expected<http::Response, MusicClientError> signed_send(const detail::Core& core, nlohmann::json body,
                                                            const TencentLoginToken* token) {
  // Indexing an array or a text by "comm" would throw, so a body that is not an object starts over
  // as an empty one.
  if (!body.is_object()) body = nlohmann::json::object();
  nlohmann::json comm = base_comm(token);
  // The caller's members win over the defaults of the same name. A "comm" that is not an object is
  // replaced by the defaults.
  if (auto it = body.find("comm"); it != body.end() && it->is_object())
    for (auto& [key, value] : it->items()) comm[key] = value;
  body["comm"] = std::move(comm);

  http::Request request;
  request.method = "POST";
  request.body = compact_json(body);
  // The signature is taken from the stored body, not from a second serialisation, so the signed
  // text is the text being sent.
  request.url = core.qq_signed_base + std::string(kCgiPath) + "?sign=" + sign_text(*request.body, core.sign);
  request.headers.add("Cookie", token ? token->to_cookie() : std::string());
  request.headers.add("Content-Type", "application/json");

  // A failed send is reported without the query, which keeps the signature out of the error text.
  // The HTTP status is not looked at here.
  auto response = core.tencent_client->send(request);
  if (!response)
    return std::unexpected(
        MusicClientError::request("POST " + http::url_without_query(request.url) + ": " + response.error().message));
  return std::move(*response);
}

}  // namespace qb::music::tencent
