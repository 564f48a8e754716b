#pragma once
// The few pieces of an address the cookie rules and the request builder need.

#include <optional>
#include <string>
#include <string_view>

namespace qb::account {

struct UrlParts {
  std::string scheme;     // lower case
  std::string host;       // lower case; IPv6 without brackets
  std::string authority;  // host[:port] as written
  std::string path;       // "/" when empty
  bool ip_host = false;
};

// Absolute http or https addresses only.
std::optional<UrlParts> parse_http_url(std::string_view url);

// Loopback hosts count as secure, as browsers treat them.
bool is_secure_origin(const UrlParts& url);

}  // namespace qb::account
