/*
 * Builds and sends the encrypted form requests of Netease's eapi interface. load_eapi_constants
 * checks the settings and prepares the header text and desktop cookie that later requests share
 * through core.eapi. eapi_send completes the parameters, serialises and encrypts them, adds the
 * cookie and posts the form; decoding the reply is left to its callers.
 */
#include "platform/netease/eapi.hpp"

#include "client/core.hpp"
#include "quillbeat/common/eapi.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::music::netease {
namespace {

// Used in both the header JSON and the cookie, so the two report the same system.
constexpr std::string_view kOsVersion = "Microsoft-Windows-10-Professional-build-19045-64bit";

}  // namespace

std::expected<EapiConstants, std::string> load_eapi_constants(const ServiceSettings& settings) {
  EapiConstants c;
  c.base = settings.endpoint("netease_api");
  c.key = settings.text("eapi_key");
  if (c.key.size() != 16) return std::unexpected("constant \"eapi_key\" must be 16 bytes");
  const auto& words = settings.texts("eapi_digest_words");
  if (words.size() != 3) return std::unexpected("constant \"eapi_digest_words\" must hold 3 texts");
  for (std::size_t i = 0; i < 3; ++i) c.digest_words[i] = words[i];
  c.separator = settings.text("eapi_separator");
  if (c.separator.empty()) return std::unexpected("constant \"eapi_separator\" must not be empty");
  const std::string& device = settings.text("netease_device_id");
  const std::string& sign = settings.text("netease_client_sign");
  const std::string& app_version = settings.text("netease_client_appver");
  // All three travel in a header value.
  auto cookie_safe = [](const std::string& value) {
    return text::is_safe_header_value(value) && value.find(';') == std::string::npos;
  };
  if (!cookie_safe(device) || !cookie_safe(sign))
    return std::unexpected("constants \"netease_device_id\" and \"netease_client_sign\" must be cookie-safe");
  if (app_version.empty() || !cookie_safe(app_version))
    return std::unexpected("constant \"netease_client_appver\" must be a non-empty cookie-safe text");
  // Built only after the checks above, since these texts are then reused unchanged.
  c.header_json = eapi_header_json(app_version, device, sign);
  c.desktop_cookie = desktop_cookie(app_version, device, sign);
  return c;
}

std::string eapi_header_json(std::string_view app_version, std::string_view device_id, std::string_view client_sign) {
  nlohmann::json header{{"appver", app_version},      {"clientSign", client_sign}, {"deviceId", device_id},
                        {"os", "pc"},                 {"osver", kOsVersion},       {"requestId", 0}};
  return compact_json(header);
}

std::string desktop_cookie(std::string_view app_version, std::string_view device_id, std::string_view client_sign) {
  std::string out;
  out += "os=pc; appver=";
  out += app_version;
  out += "; deviceId=";
  out += device_id;
  out += "; osver=";
  out += kOsVersion;
  out += "; clientSign=";
  out += client_sign;
  out += "; channel=netease";
  return out;
}

// "/api/a/b", "api/a/b" and "a/b" all end as base + "/eapi/a/b". The slash is added here, so one
// at the end of base would be doubled.
std::string eapi_url(std::string_view base, std::string_view path) {
  std::string_view rest;
  if (path.starts_with("/api/")) {
    rest = path.substr(5);
  } else if (path.starts_with("api/")) {
    rest = path.substr(4);
  } else {
    rest = path;
    while (rest.starts_with('/')) rest.remove_prefix(1);
  }
  std::string url(base);
  url += "/eapi/";
  url += rest;
  return url;
}

std::string netease_cookie(const NeteaseLoginToken& token, std::string_view path, std::string_view desktop) {
  std::string out = "MUSIC_U=" + token.music_u;
  // The refresh token goes out with this one path only. The comparison is exact, so the path has
  // to be given with its leading slash.
  if (path == "/api/login/token/refresh") out += "; MUSIC_R_U=" + token.music_r_u;
  out += "; __csrf=" + token.csrf;
  out += "; ";
  out += desktop;
  return out;
}

std::string eapi_params(std::string_view path, std::string_view json_text, const EapiConstants& c) {
  return crypto::eapi_params(path, json_text, c.key, c.digest_words, c.separator);
}

// The query is cut from the address, and decode errors name only keys and types, so the message
// holds no reply values.
MusicClientError decode_failure(std::string_view url, const decode::Error& error) {
  return MusicClientError::request("reply of " + http::url_without_query(url) + " does not decode: " + error.message);
}

std::expected<http::Response, MusicClientError> eapi_send(const detail::Core& core, std::string_view path,
                                                          nlohmann::json params, const NeteaseLoginToken* token,
                                                          CookieMode cookie) {
  // Anything but an object is replaced by an empty one, because setting a member by key on an
  // array or a string throws.
  if (!params.is_object()) params = nlohmann::json::object();
  params["e_r"] = false;
  // header_json is a string, so the header travels as JSON text inside the JSON. Both members must
  // be set before compact_json below, as only what it serialises is sent.
  params["header"] = core.eapi.header_json;

  http::Request request;
  request.method = "POST";
  request.url = eapi_url(core.eapi.base, path);
  if (cookie == CookieMode::Send)
    request.headers.add("Cookie", token ? netease_cookie(*token, path, core.eapi.desktop_cookie) : core.eapi.desktop_cookie);
  request.headers.add("Content-Type", "application/x-www-form-urlencoded");
  // The encryption gets the path as the caller gave it, not the /eapi/ form used in the address.
  request.body = text::form_encode({{"params", eapi_params(path, compact_json(params), core.eapi)}});

  // Only a failure to get a response becomes an error here; the status of a received one is not
  // examined.
  auto response = core.netease_client->send(request);
  if (!response)
    return std::unexpected(
        MusicClientError::request("POST " + http::url_without_query(request.url) + ": " + response.error().message));
  return std::move(*response);
}

}  // namespace qb::music::netease
