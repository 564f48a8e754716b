#pragma once
// Small text helpers shared by the libraries and the server.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::text {

// Trims every Unicode White_Space character (UTF-8) from both ends.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view s);

bool iequals(std::string_view a, std::string_view b);  // ASCII case-insensitive
std::string to_lower_ascii(std::string_view s);

// Percent-decoding; "+" becomes a space when plus_as_space. A "%" not followed by two hex
// digits makes the text undecodable (nothing is returned).
std::optional<std::string> percent_decode(std::string_view s, bool plus_as_space);

// application/x-www-form-urlencoded encoding of one value: unreserved bytes
// (ALPHA DIGIT "*" "-" "." "_") stay, space becomes "+", the rest %XX (upper case).
std::string form_encode_component(std::string_view s);
// RFC 3986 unreserved bytes stay, everything else %XX (space is %20).
std::string url_encode_component(std::string_view s);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// Header values must never carry CR, LF or NUL.
bool is_safe_header_value(std::string_view s);

// Unsigned 64-bit decimal with an optional leading "+"; nothing on any other input or overflow.
std::optional<unsigned long long> parse_u64(std::string_view s);

}  // namespace qb::text
