/*
 * Collects the parts of one API request through chained calls and holds the browser identities it
 * may be sent under. A chain begins with post, which takes the address; the other methods change
 * the held request and return the same builder. Parameters and cookies stay absent until something
 * sets them.
 */
#include "netease_account_client/request.hpp"

#include <array>

namespace qb::account {
namespace {

// UserAgentKind is the index into this table, so reordering entries changes what existing callers
// send. The repeated first string fills slots 0 and 1 and keeps the later ones in place.
constexpr std::array<std::string_view, kUserAgentKinds> kUserAgents = {
    // Edge 13 on 64-bit Windows 10 (twice).
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/42.0.2311.135 "
    "Safari/537.36 Edge/13.10586",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/42.0.2311.135 "
    "Safari/537.36 Edge/13.10586",
    // Firefox 46 on 64-bit Windows 10.
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:46.0) Gecko/20100101 Firefox/46.0",
    // Chrome 51 on 64-bit Windows 10.
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/51.0.2704.103 "
    "Safari/537.36",
    // Huawei Browser 10 on Android 9.
    "Mozilla/5.0 (Linux; Android 9; PCT-AL10) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.64 "
    "HuaweiBrowser/10.0.3.311 Mobile Safari/537.36",
    // Safari 13.1 on iOS 13.5.1.
    "Mozilla/5.0 (iPhone; CPU iPhone OS 13_5_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/13.1.1 Mobile/15E148 Safari/604.1",
    // Chrome 60 on 64-bit Linux.
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/60.0.3112.90 Safari/537.36",
};

}  // namespace

// A kind past the end of the table falls back to entry 0 instead of reading outside it.
std::string_view user_agent(UserAgentKind kind) { return kUserAgents[kind < kUserAgentKinds ? kind : 0]; }

// The builder comes back by value while the setters return references, so a reference kept from a
// chain started on this result dangles once the statement ends.
ApiRequestBuilder ApiRequestBuilder::post(std::string url) {
  ApiRequestBuilder b;
  b.request_.url = std::move(url);
  return b;
}

ApiRequestBuilder& ApiRequestBuilder::set_crypto(CryptoKind kind) {
  request_.crypto = kind;
  return *this;
}

ApiRequestBuilder& ApiRequestBuilder::set_user_agent(UserAgentKind kind) {
  request_.user_agent = kind;
  return *this;
}

// Replaces whatever merge or insert collected before, so in a chain it belongs ahead of them.
ApiRequestBuilder& ApiRequestBuilder::set_data(nlohmann::json value) {
  request_.params = std::move(value);
  return *this;
}

// Incoming names win: {limit: 30, offset: 0} merged with {limit: 10} gives {limit: 10, offset: 0}.
// The merge is one level deep, so a nested object is replaced whole. A value that is not an
// object, such as null, changes nothing.
ApiRequestBuilder& ApiRequestBuilder::merge(const nlohmann::json& value) {
  if (!value.is_object()) return *this;
  if (!request_.params) request_.params = nlohmann::json::object();
  // Parameters set to something other than an object stay broken; sending refuses them.
  if (!request_.params->is_object()) return *this;
  for (const auto& [k, v] : value.items()) (*request_.params)[k] = v;
  return *this;
}

// Overwrites a parameter of the same name, and like merge leaves parameters that are not an object
// untouched.
ApiRequestBuilder& ApiRequestBuilder::insert(std::string name, nlohmann::json value) {
  if (!request_.params) request_.params = nlohmann::json::object();
  if (!request_.params->is_object()) return *this;
  (*request_.params)[std::move(name)] = std::move(value);
  return *this;
}

ApiRequestBuilder& ApiRequestBuilder::add_cookie(std::string name, std::string value) {
  // Created with the first cookie, so an absent map means that none was added.
  if (!request_.cookies) request_.cookies.emplace();
  (*request_.cookies)[std::move(name)] = std::move(value);
  return *this;
}

ApiRequestBuilder& ApiRequestBuilder::set_api_url(std::string path) {
  request_.api_url = std::move(path);
  return *this;
}

ApiRequestBuilder& ApiRequestBuilder::set_real_ip(std::string ip) {
  request_.real_ip = std::move(ip);
  return *this;
}

}  // namespace qb::account
