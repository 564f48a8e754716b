#pragma once
// NetEase's "eapi" request, as the desktop client sends it: parameters encrypted into one form
// field, a fixed desktop identity in a header object and in the cookie, a plain JSON reply.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "decode/strict_json.hpp"
#include "music_client/error.hpp"
#include "music_client/token.hpp"
#include "platform/json_text.hpp"
#include "quillbeat/common/http_client.hpp"
#include "quillbeat/common/service_settings.hpp"

namespace qb::music::detail {
struct Core;
}

namespace qb::music::netease {

struct EapiConstants {
  std::string base;  // the eapi host's base address
  std::string key;   // AES-128 key, 16 bytes
  std::array<std::string, 3> digest_words;
  std::string separator;  // joins path, parameters and digest
  std::string header_json;     // the "header" member's text, built once
  std::string desktop_cookie;  // the desktop client's cookie text, built once
};

// Fails with a text naming the setting when a constant has the wrong shape.
std::expected<EapiConstants, std::string> load_eapi_constants(const ServiceSettings& settings);

// The desktop client's identity texts; app_version is the "netease_client_appver" setting.
std::string eapi_header_json(std::string_view app_version, std::string_view device_id, std::string_view client_sign);
std::string desktop_cookie(std::string_view app_version, std::string_view device_id, std::string_view client_sign);

// "/api/song/lyric/v1" -> base + "/eapi/song/lyric/v1".
std::string eapi_url(std::string_view base, std::string_view path);
std::string netease_cookie(const NeteaseLoginToken& token, std::string_view path, std::string_view desktop_cookie);
// The "params" form value: upper-case hex of the encrypted path, parameters and digest.
std::string eapi_params(std::string_view path, std::string_view json_text, const EapiConstants& constants);

enum class CookieMode { Send, Omit };

// Sends one eapi request and answers the raw reply (status not examined).
std::expected<http::Response, MusicClientError> eapi_send(const detail::Core& core, std::string_view path,
                                                          nlohmann::json params, const NeteaseLoginToken* token,
                                                          CookieMode cookie = CookieMode::Send);

MusicClientError decode_failure(std::string_view url, const decode::Error& error);

template <class Reply>
std::expected<Reply, MusicClientError> eapi_request(const detail::Core& core, std::string_view path,
                                                    nlohmann::json params, const NeteaseLoginToken* token) {
  auto response = eapi_send(core, path, std::move(params), token);
  if (!response) return std::unexpected(response.error());
  auto reply = decode::decode_body<Reply>(response->body);
  if (!reply) return std::unexpected(decode_failure(path, reply.error()));
  return std::move(*reply);
}

}  // namespace qb::music::netease
