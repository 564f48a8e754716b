#pragma once
// One account call as collected before sending: the route's address, how its parameters are
// encrypted, which browser it claims to be, its JSON parameters and its own cookies.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qb::account {

// Decides the address rewrite, the Cookie header and the body.
enum class CryptoKind { Weapi, Eapi, Linuxapi };

// Index into a fixed table of browser User-Agent strings (0 to 6; 0 and 1 are the same).
using UserAgentKind = std::uint8_t;
inline constexpr UserAgentKind kUserAgentKinds = 7;
// The table string; an index past the table gives kind 0's string.
std::string_view user_agent(UserAgentKind kind);

struct ApiRequest {
  std::string url;  // the route's address as the route table gives it
  std::string method = "POST";
  CryptoKind crypto = CryptoKind::Weapi;
  UserAgentKind user_agent = 0;
  std::optional<nlohmann::json> params;  // absent: sent as an empty object
  std::optional<std::map<std::string, std::string>> cookies;
  std::optional<std::string> api_url;  // the "/api/..." path the eapi digest covers
  std::optional<std::string> real_ip;  // X-Real-IP
};

class ApiRequestBuilder {
 public:
  static ApiRequestBuilder post(std::string url);

  ApiRequestBuilder& set_crypto(CryptoKind kind);
  ApiRequestBuilder& set_user_agent(UserAgentKind kind);
  // params become value.
  ApiRequestBuilder& set_data(nlohmann::json value);
  // Copies each member of an object into params (later wins); anything else changes nothing.
  ApiRequestBuilder& merge(const nlohmann::json& value);
  ApiRequestBuilder& insert(std::string name, nlohmann::json value);
  ApiRequestBuilder& add_cookie(std::string name, std::string value);
  ApiRequestBuilder& set_api_url(std::string path);
  ApiRequestBuilder& set_real_ip(std::string ip);

  const ApiRequest& request() const { return request_; }
  ApiRequest build() && { return std::move(request_); }
  ApiRequest build() const& { return request_; }

 private:
  ApiRequest request_;
};

}  // namespace qb::account
