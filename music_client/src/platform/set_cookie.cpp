#include "platform/set_cookie.hpp"

#include <array>
#include <limits>
#include <vector>

#include "quillbeat/common/text.hpp"

namespace qb::music {
namespace {

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_date_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// 1*max DIGIT, then either the end or a non-digit followed by anything.
std::optional<int> leading_number(std::string_view token, std::size_t min_digits, std::size_t max_digits,
                                  std::size_t* used = nullptr) {
  std::size_t n = 0;
  while (n < token.size() && is_digit(token[n])) ++n;
  if (n < min_digits || n > max_digits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (token[i] - '0');
  if (used) *used = n;
  return value;
}

// hms-time: time-field ":" time-field ":" time-field, each 1*2DIGIT, then non-digits may follow.
bool parse_time(std::string_view token, int& h, int& m, int& s) {
  std::array<int, 3> parts{};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t used = 0;
    auto v = leading_number(token.substr(pos), 1, 2, &used);
    if (!v) return false;
    parts[i] = *v;
    pos += used;
    if (i < 2) {
      if (pos >= token.size() || token[pos] != ':') return false;
      ++pos;
    }
  }
  h = parts[0];
  m = parts[1];
  s = parts[2];
  return true;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<std::int64_t> parse_cookie_date(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  bool have_time = false, have_day = false, have_month = false, have_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  for (std::string_view token : tokens) {
    if (!have_time && parse_time(token, hour, minute, second)) {
      have_time = true;
      continue;
    }
    if (!have_day) {
      if (auto v = leading_number(token, 1, 2)) {
        day = *v;
        have_day = true;
        continue;
      }
    }
    if (!have_month && token.size() >= 3) {
      const std::string lower = text::to_lower_ascii(token.substr(0, 3));
      bool found = false;
      for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (lower == kMonths[i]) {
          month = static_cast<int>(i) + 1;
          found = true;
          break;
        }
      }
      if (found) {
        have_month = true;
        continue;
      }
    }
    if (!have_year) {
      if (auto v = leading_number(token, 2, 4)) {
        year = *v;
        have_year = true;
        continue;
      }
    }
  }
  if (!have_time || !have_day || !have_month || !have_year) return std::nullopt;
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<SetCookie> parse_set_cookie(std::string_view header) {
  const std::size_t semi = header.find(';');
  const std::string_view pair = header.substr(0, semi);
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
      if (!all_digits) continue;
      if (negative) {
        out.max_age = 0;
        continue;
      }
      auto n = text::parse_u64(digits);
      const auto max = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
      out.max_age = (!n || *n > max) ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(*n);
    } else if (name == "expires") {
      if (auto when = parse_cookie_date(value)) out.expires = *when;
    }
  }
  return out;
}

}  // namespace qb::music
