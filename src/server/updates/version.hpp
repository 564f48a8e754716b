#pragma once
// Release versions as the update check reads them: "major[.minor[.patch]]", with an optional
// leading "v" and anything from the first "-" on ignored.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::server::updates {

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// White space trimmed at both ends, then every leading "v" or "V" removed.
std::string clean_version_text(std::string_view text);
// Nothing when the text cannot be read (empty piece, four pieces, a sign or letter after
// the digits, overflow).
std::optional<VersionTriple> parse_version(std::string_view text);
// True only when both read and the candidate is greater.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace qb::server::updates
