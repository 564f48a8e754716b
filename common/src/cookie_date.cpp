/*
 * Reads the loose date format of cookie attributes into Unix seconds. The text is cut into tokens
 * at delimiter characters, and each token fills the first still empty slot it fits, tried in the
 * order time, day, month, year. Tokens that fit nowhere, such as weekday or zone names, are
 * skipped. The result exists only if all four slots were filled and the values form a real
 * calendar date; the time is taken as UTC.
 */
#include "quillbeat/common/cookie_date.hpp"

#include <array>
#include <string>
#include <vector>

#include "quillbeat/common/text.hpp"

namespace qb::http {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The colon (0x3A) lies in the gap between two ranges on purpose: it must stay inside a token for
// parse_time to see 10:18:14 whole.
bool is_date_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// 1*max DIGIT, then either the end or a non-digit followed by anything.
std::optional<int> leading_number(std::string_view token, std::size_t min_digits, std::size_t max_digits,
                                  std::size_t* used = nullptr) {
  // The whole run of digits is counted before the limit is checked, so 2021 is refused as a
  // two-digit day instead of being read as 20. The callers' limit of four digits also keeps the
  // value far from int overflow.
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
  // Written only after all three parts were read, so a failed token leaves the caller's values
  // alone.
  h = parts[0];
  m = parts[1];
  s = parts[2];
  return true;
}

// Days since 1970-01-01. Years are counted from March, which puts the leap day last, and grouped
// in 400-year eras of 146097 days. For 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080,
// and 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The month must be 1 to 12, as it indexes the table.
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
    // Time has to be tried before day: leading_number would accept 10:18:14 as day 10.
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
      // Three letters decide, so June matches as jun.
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
  // Two-digit years: 94 becomes 1994 and 21 becomes 2021. Anything still below 1601 is refused
  // next.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace qb::http
