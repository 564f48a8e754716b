#pragma once
// One Set-Cookie header value split into its name-value pair and the attributes both service
// clients read (RFC 6265 section 5.2). Values are kept as sent (no percent-decoding); what a
// cookie store does with Domain, Path and Secure is left to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::http {

struct SetCookie {
  std::string name;   // spaces and tabs trimmed, never empty
  std::string value;  // spaces and tabs trimmed
  // Seconds; a negative Max-Age reads as 0, one too large for 64 bits as the largest value.
  std::optional<std::int64_t> max_age;
  std::optional<std::int64_t> expires;  // Unix seconds (parse_cookie_date)
  // Lower-cased, one leading dot removed; an empty Domain attribute is ignored.
  std::optional<std::string> domain;
  // As sent; empty when the attribute was empty or did not start with "/" (use the default path).
  std::optional<std::string> path;
  bool secure = false;
  bool http_only = false;
};

// Nothing when the pair has no "=" or an empty name. Unreadable attributes are ignored; of
// repeated ones the last readable one counts.
std::optional<SetCookie> parse_set_cookie(std::string_view header);

}  // namespace qb::http
