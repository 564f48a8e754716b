#pragma once
// Small text helpers shared by the libraries and the server.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::text {

// Trims every Unicode White_Space character (UTF-8) from both ends.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);
// The words of s between runs of Unicode White_Space, in order; white space at either end
// gives no empty word. Bytes that are not UTF-8 count as part of a word.
std::vector<std::string_view> split_words(std::string_view s);

// Decodes the UTF-8 sequence starting at s[i] (i < s.size()) into cp. Returns its length,
// or 0 when no valid sequence starts there (overlong, surrogate, past U+10FFFF, cut short).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);
// Appends cp as UTF-8; a value that is no Unicode scalar value is written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view s);

bool iequals(std::string_view a, std::string_view b);  // ASCII case-insensitive
std::string to_lower_ascii(std::string_view s);
// Lower-cases the letters of Latin (ASCII, Latin-1, Latin Extended-A), Greek, basic
// Cyrillic and full-width Latin, and the KELVIN and ANGSTROM signs. Every other character,
// and any byte that is not UTF-8, stays as it is: enough to match words in those scripts,
// not a full Unicode case mapping.
std::string to_lower(std::string_view s);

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
// Signed 64-bit decimal with an optional leading "+" or "-"; nothing on any other input
// (a lone sign, white space) or outside the signed range.
std::optional<long long> parse_i64(std::string_view s);

// Full Unicode upper-casing: the simple mapping of every letter (glibc's C.UTF-8 tables) plus
// the characters that upper-case to several ("ß" -> "SS", the Latin ligatures). Bytes that
// are not UTF-8 stay as they are.
std::string to_upper(std::string_view s);

}  // namespace qb::text
