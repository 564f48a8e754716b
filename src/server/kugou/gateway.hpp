#pragma once
// The one path to Kugou's signed services. The caller names method, base, path, the
// "x-router" service and its own parameters; the gateway adds the common client parameters
// and the device identity of the stored Kugou cookie, signs the whole set and sends it.
//
// Two forms: the app form (the cloud-list calls) signs parameters and body between two
// copies of the app salt and sends the Android client's user agent and "kg-" headers; the web
// form (QR login) signs the parameters only, between two copies of the web salt, as a browser.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillbeat/common/http_client.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// Parameter name -> value. The map's order (byte-wise by name, a prefix first) is the
// signing order.
using KugouParams = std::map<std::string, std::string>;

inline constexpr std::string_view kKugouAppUserAgent = "Android15-1070-11440-46-0-DiscoveryDRADProtocol-wifi";
inline constexpr std::string_view kKugouWebUserAgent = http::kBrowserUserAgent;
inline constexpr std::string_view kKugouAppId = "3116";
inline constexpr std::string_view kKugouClientVersion = "11440";

struct KugouGatewayCall {
  std::string method = "GET";
  std::string base;    // "scheme://host[:port]"
  std::string path;    // begins with "/"
  std::string router;  // "x-router": the host name of the service meant
  KugouParams params;  // the caller's own; a caller's value wins over a common one
  std::optional<nlohmann::json> body;
  bool web = false;
};

// name "=" value of every pair in signing order, with nothing between the pairs.
std::string kugou_joined_params(const KugouParams& params);
// MD5 hex of salt + joined pairs + body text + salt.
std::string kugou_app_signature(const KugouParams& params, std::string_view body_text, std::string_view salt);
// MD5 hex of salt + joined pairs + salt; the body takes no part.
std::string kugou_web_signature(const KugouParams& params, std::string_view salt);

// Adds "dfid", "mid", "uuid", "appid", "clienttime" where missing, then "signature".
// Answers Kugou's reply as JSON of any kind, or an error text: the transport's, a status from
// 400 to 599, or a body that is not JSON.
std::expected<nlohmann::json, std::string> kugou_gateway(const ApiState& state, KugouGatewayCall call);

// Whole seconds since the Unix epoch, in decimal ("0" before it).
std::string kugou_unix_seconds();

}  // namespace qb::server
