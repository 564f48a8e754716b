/*
 * Completes, signs and sends one Kugou gateway request and parses its JSON reply. kugou_gateway
 * fills in the common parameters, has one of the two signature functions hash them, then sends
 * through kugou_send and reads the answer with kugou_reply_json. Signing has to follow the last
 * change to the parameters and the serialising of the body, since the app signature covers both.
 */
#include "kugou/gateway.hpp"

#include <chrono>

#include "core/json_reply.hpp"
#include "kugou/device.hpp"
#include "kugou/fetch.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

// Names and values go in raw: form encoding happens in kugou_gateway only after signing. The pairs
// a=1 and b=2 give "a=1b=2".
std::string kugou_joined_params(const KugouParams& params) {
  std::string joined;
  for (const auto& [name, value] : params) joined.append(name).append("=").append(value);
  return joined;
}

std::string kugou_app_signature(const KugouParams& params, std::string_view body_text, std::string_view salt) {
  std::string signed_text(salt);
  signed_text += kugou_joined_params(params);
  signed_text += body_text;
  signed_text += salt;
  return crypto::md5_hex(signed_text);
}

std::string kugou_web_signature(const KugouParams& params, std::string_view salt) {
  std::string signed_text(salt);
  signed_text += kugou_joined_params(params);
  signed_text += salt;
  return crypto::md5_hex(signed_text);
}

std::string kugou_unix_seconds() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return std::to_string(ms < 0 ? 0 : ms / 1000);
}

std::expected<nlohmann::json, std::string> kugou_gateway(const ApiState& state, KugouGatewayCall call) {
  const ServiceSettings& settings = *state.settings;
  // One copy of the cookie serves both the device identity and the Cookie header, so the two agree
  // even if the stored text changes meanwhile.
  const std::string cookie = state.cookie(Provider::kugou);
  const KugouDevice device = kugou_device(cookie);

  KugouParams& params = call.params;
  // try_emplace leaves an entry of the caller alone. A caller's own "mid" or "dfid" therefore
  // reaches the query and the signature, while the headers below still carry the device's values.
  params.try_emplace("dfid", device.dfid);
  params.try_emplace("mid", device.mid);
  params.try_emplace("uuid", "-");
  params.try_emplace("appid", std::string(kKugouAppId));
  params.try_emplace("clientver", std::string(kKugouClientVersion));
  params.try_emplace("clienttime", kugou_unix_seconds());
  // A signature left in the map would be joined into the text being signed.
  params.erase("signature");

  // Serialised once, so the app form signs exactly the bytes that are later sent; a second dump
  // made elsewhere could drift from the signature. Without a body, the empty text adds nothing to
  // the hash.
  const std::string body_text = call.body ? dump_compact(*call.body) : std::string();
  const std::string signature = call.web ? kugou_web_signature(params, settings.text("kugou_web_salt"))
                                         : kugou_app_signature(params, body_text, settings.text("kugou_app_salt"));
  // Added after hashing, so the signature never covers itself, but before the query is built from
  // the map.
  params["signature"] = signature;

  std::vector<std::pair<std::string, std::string>> query(params.begin(), params.end());
  http::Request request;
  request.method = call.method;
  request.url = call.base + call.path + "?" + text::form_encode(query);
  request.headers.add("User-Agent", std::string(call.web ? kKugouWebUserAgent : kKugouAppUserAgent));
  request.headers.add("x-router", call.router);
  request.headers.add("mid", device.mid);
  request.headers.add("dfid", device.dfid);
  if (!call.web) {
    request.headers.add("kg-rc", "1");
    request.headers.add("kg-thash", settings.text("kugou_thash"));
    request.headers.add("kg-rec", "1");
    request.headers.add("kg-rf", settings.text("kugou_rf"));
  }
  if (!cookie.empty()) request.headers.add("Cookie", cookie);
  if (call.body) {
    request.headers.add("Content-Type", "application/json");
    request.body = body_text;
  }

  auto answer = kugou_send(state, request);
  if (!answer) return std::unexpected(answer.error());
  auto value = kugou_reply_json(*answer);
  if (!value) return std::unexpected("invalid JSON from " + http::url_without_query(request.url));
  return std::move(*value);
}

}  // namespace qb::server
