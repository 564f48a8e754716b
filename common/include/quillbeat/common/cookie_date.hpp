#pragma once
// The cookie-date of a Set-Cookie Expires attribute, read with the algorithm of RFC 6265
// (section 5.1.1), which accepts the many date forms servers actually send.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qb::http {

// Unix seconds (UTC); nothing when the text is not a cookie-date (missing part, a day the
// month does not have, a year before 1601, a time past 23:59:59).
std::optional<std::int64_t> parse_cookie_date(std::string_view text);

}  // namespace qb::http
