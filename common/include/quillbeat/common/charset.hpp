#pragma once
// Reply bodies as text: the character set named by a Content-Type header, read through
// iconv, always giving valid UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace qb::charset {

// The "charset" parameter of a Content-Type value (quotes removed, ASCII lower-cased);
// nothing when the parameter is missing or empty.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The iconv name of a charset label ("gb2312" -> "GB18030", "latin1" -> "CP1252", ...);
// nothing when the label names no encoding this table knows.
std::optional<std::string_view> iconv_name(std::string_view label);

// The bytes as UTF-8 text: a byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides and is
// dropped; otherwise the label's encoding; UTF-8 when the label is missing or unknown.
// Malformed input never fails: a byte that starts no valid sequence (or a cut-off sequence at
// the end) becomes U+FFFD.
std::string decode(std::string_view bytes, std::optional<std::string_view> label);

// decode() with the label taken from a Content-Type value.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace qb::charset
