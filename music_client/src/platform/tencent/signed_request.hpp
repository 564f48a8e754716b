#pragma once
// QQ Music's signed request: one POST of a JSON body holding named requests and a "comm"
// block to the music CGI, with a signature over the exact body bytes in the query.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "decode/strict_json.hpp"
#include "music_client/error.hpp"
#include "music_client/token.hpp"
#include "quillbeat/common/http_client.hpp"
#include "quillbeat/common/service_settings.hpp"

namespace qb::music::detail {
struct Core;
}

namespace qb::music::tencent {

struct SignConstants {
  std::vector<std::size_t> head;  // positions into the 40-digit digest text
  std::vector<std::size_t> tail;
  std::array<std::uint8_t, 20> mask{};
};

std::expected<SignConstants, std::string> load_sign_constants(const ServiceSettings& settings);

// Signature of a serialised body: "zzc" + head + middle + tail, lower case.
std::string sign_text(std::string_view body, const SignConstants& constants);
std::string sign(const nlohmann::json& body, const SignConstants& constants);

// djb2 over code points, cut to 31 bits. Invalid UTF-8 counts as U+FFFD.
std::uint32_t hash33(std::string_view text);

// 32 characters of "ABCDEF1234567890", freshly drawn.
std::string get_guid();
// The process's GUID, drawn once on first use.
const std::string& tencent_guid();

// A search id: a * 2^54 + b * 2^32 + (milliseconds since midnight UTC), a in 1..20,
// b in 0..4194304, as decimal digits.
std::string get_search_id();
std::string search_id_from(std::uint64_t a, std::uint64_t b, std::uint64_t unix_ms);

// The "comm" block before an operation's own members are merged in.
nlohmann::json base_comm(const TencentLoginToken* token);

std::expected<http::Response, MusicClientError> signed_send(const detail::Core& core, nlohmann::json body,
                                                            const TencentLoginToken* token);

MusicClientError decode_failure(const decode::Error& error);

// The non-zero "code" of the reply's "result" entry: the service refusing the request.
std::optional<std::int64_t> refusing_code(const decode::Value& reply);

// Sends the request and decodes its reply. With `operation` named, a "result" entry whose
// "code" is not 0 is the service refusing that operation, whatever else the entry holds.
template <class Reply>
std::expected<Reply, MusicClientError> signed_request(const detail::Core& core, nlohmann::json body,
                                                      const TencentLoginToken* token,
                                                      std::string_view operation = {}) {
  auto response = signed_send(core, std::move(body), token);
  if (!response) return std::unexpected(response.error());
  auto tree = decode::parse(response->body);
  if (!tree) return std::unexpected(decode_failure(tree.error()));
  if (!operation.empty())
    if (auto code = refusing_code(*tree)) return std::unexpected(MusicClientError::service_refused(std::string(operation), *code));
  auto reply = decode_value(*tree, decode::Type<Reply>{});
  if (!reply) return std::unexpected(decode_failure(reply.error()));
  return std::move(*reply);
}

}  // namespace qb::music::tencent
