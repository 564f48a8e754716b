/*
 * Splits a Set-Cookie header at its semicolons: the first part gives name and value, and the rest
 * is scanned for Max-Age and Expires, where a later readable duplicate replaces an earlier one.
 */
#include "platform/set_cookie.hpp"

#include <limits>

#include "quillbeat/common/cookie_date.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::music {
namespace {

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<SetCookie> parse_set_cookie(std::string_view header) {
  const std::size_t semi = header.find(';');
  const std::string_view pair = header.substr(0, semi);
  // Only the first "=" splits the pair, so "a=b=c" gives the name "a" and the value "b=c".
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  SetCookie out;
  out.name = std::string(trim_space(pair.substr(0, eq)));
  if (out.name.empty()) return std::nullopt;
  out.value = std::string(trim_space(pair.substr(eq + 1)));

  std::string_view rest = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
  while (!rest.empty()) {
    const std::size_t next = rest.find(';');
    std::string_view attr = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    // A bare attribute such as "Secure" has no "=": the whole text becomes its name and its value
    // is empty.
    const std::size_t aeq = attr.find('=');
    const std::string name = text::to_lower_ascii(trim_space(attr.substr(0, aeq)));
    const std::string_view value = aeq == std::string_view::npos ? std::string_view() : trim_space(attr.substr(aeq + 1));
    if (name == "max-age") {
      std::string_view digits = value;
      const bool negative = digits.starts_with('-');
      if (negative) digits.remove_prefix(1);
      if (digits.empty()) continue;
      bool all_digits = true;
      for (char c : digits) all_digits = all_digits && is_digit(c);
      // Tested before the sign is acted on, so "-5" reads as 0 but "-x" is ignored and leaves an
      // earlier max_age in place.
      if (!all_digits) continue;
      if (negative) {
        out.max_age = 0;
        continue;
      }
      auto n = text::parse_u64(digits);
      const auto max = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
      // The text is known to be all digits by now, so a failed parse means a number too large, and
      // it is capped like 9223372036854775808, one above the maximum.
      out.max_age = (!n || *n > max) ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(*n);
    } else if (name == "expires") {
      if (auto when = http::parse_cookie_date(value)) out.expires = *when;
    }
  }
  return out;
}

}  // namespace qb::music
