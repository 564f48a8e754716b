#pragma once
// A Set-Cookie reader for the login replies: the name-value pair and the two expiry
// attributes. Values are kept as sent (no percent-decoding).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::music {

struct SetCookie {
  std::string name;
  std::string value;
  // Seconds; a negative Max-Age reads as 0, one too large for 64 bits as the largest value.
  std::optional<std::int64_t> max_age;
  std::optional<std::int64_t> expires;  // Unix seconds (http::parse_cookie_date)
};

// Nothing when the pair has no "=" or an empty name. Unreadable attributes are ignored.
std::optional<SetCookie> parse_set_cookie(std::string_view header);

}  // namespace qb::music
