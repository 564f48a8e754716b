/*
 * Reduces version texts to three numbers and compares those, so that a leading "v", surrounding
 * blanks or a suffix do not matter.
 */
#include "updates/version.hpp"


#include "quillbeat/common/text.hpp"

namespace qb::server::updates {

std::string clean_version_text(std::string_view text) {
  std::string_view s = text::trim(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  return std::string(s);
}

std::optional<VersionTriple> parse_version(std::string_view text) {
  const std::string cleaned = clean_version_text(text);
  std::string_view s = cleaned;
  // Drops everything from the first "-": "1.4.0-beta.2" counts as 1.4.0.
  s = s.substr(0, s.find('-'));
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t count = 0;
  for (;;) {
    const auto dot = s.find('.');
    // A fourth part is refused, while "1.2" leaves the last at 0.
    if (count == 3) return std::nullopt;
    auto number = text::parse_u64(s.substr(0, dot));
    if (!number) return std::nullopt;
    parts[count++] = *number;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  // Text that does not parse never counts as newer.
  return a && b && *a > *b;
}

}  // namespace qb::server::updates
