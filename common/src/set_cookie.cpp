/*
 * Parses one Set-Cookie header value into a SetCookie. The text before the first semicolon must be
 * a name and value pair; the rest is walked attribute by attribute from left to right, so a later
 * usable attribute overwrites an earlier one. Unknown attributes and unreadable ages or dates are
 * skipped, and the header as a whole is refused just for a missing equals sign or an empty name.
 */
#include "quillbeat/common/set_cookie.hpp"

#include <algorithm>
#include <limits>

#include "quillbeat/common/cookie_date.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::http {
namespace {

std::string_view trim_wsp(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "-"? DIGIT+; nothing for anything else.
std::optional<std::int64_t> read_max_age(std::string_view value) {
  const bool negative = value.starts_with('-');
  if (negative) value.remove_prefix(1);
  if (value.empty() || !std::all_of(value.begin(), value.end(), is_digit)) return std::nullopt;
  // A negative age means already expired, so -5 gives 0 and the sign never reaches the caller.
  if (negative) return 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  auto n = text::parse_u64(value);
  // The value is all digits by now, so parse_u64 can fail only by overflow: 99999999999999999999
  // is capped at kMax instead of being dropped.
  return (!n || *n > static_cast<unsigned long long>(kMax)) ? kMax : static_cast<std::int64_t>(*n);
}

}  // namespace

std::optional<SetCookie> parse_set_cookie(std::string_view header) {
  const std::size_t semi = header.find(';');
  const std::string_view pair = header.substr(0, semi);
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  SetCookie out;
  out.name = std::string(trim_wsp(pair.substr(0, eq)));
  if (out.name.empty()) return std::nullopt;
  out.value = std::string(trim_wsp(pair.substr(eq + 1)));

  std::string_view rest = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
  while (!rest.empty()) {
    const std::size_t next = rest.find(';');
    const std::string_view attr = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const std::size_t aeq = attr.find('=');
    const std::string name = text::to_lower_ascii(trim_wsp(attr.substr(0, aeq)));
    const std::string_view value = aeq == std::string_view::npos ? std::string_view() : trim_wsp(attr.substr(aeq + 1));
    if (name == "max-age") {
      if (auto seconds = read_max_age(value)) out.max_age = *seconds;
    } else if (name == "expires") {
      if (auto when = parse_cookie_date(value)) out.expires = *when;
    } else if (name == "domain") {
      if (value.empty()) continue;
      // One leading dot is dropped, so .Example.COM is stored as example.com.
      out.domain = text::to_lower_ascii(value.starts_with('.') ? value.substr(1) : value);
    } else if (name == "path") {
      // A path without a leading slash empties the field, which also discards an earlier Path.
      out.path = value.starts_with('/') ? std::string(value) : std::string();
    } else if (name == "secure") {
      out.secure = true;
    } else if (name == "httponly") {
      out.http_only = true;
    }
  }
  return out;
}

}  // namespace qb::http
