/*
 * Rewrites LRC lyrics into one uniform form and unwraps Base64 lyric texts. normalize_lyric cuts
 * the text into lines and passes each to normalize_lrc_line, which uses time_tag on the tags at
 * the start of the line. Lines without a time tag, such as [ti:Name], drop out.
 */
#include "platform/lyric.hpp"

#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::music {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";  // U+FEFF

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text between "[" and "]" as minutes, seconds and three fraction digits, if it is a
// time tag.
bool time_tag(std::string_view body, std::string& out) {
  const std::size_t colon = body.find(':');
  // A colon at index 2 proves that body[0] and body[1] exist, so it must be tested first.
  if (colon != 2 || !is_digit(body[0]) || !is_digit(body[1])) return false;
  const std::string_view rest = body.substr(3);
  const std::size_t dot = rest.find('.');
  std::string_view fraction;
  if (dot == std::string_view::npos) {
    if (rest.size() != 2) return false;
  } else {
    if (dot != 2) return false;
    fraction = rest.substr(3);
    for (char c : fraction)
      if (!is_digit(c)) return false;
  }
  if (!is_digit(rest[0]) || !is_digit(rest[1])) return false;
  std::string digits(fraction.substr(0, 3));
  // Cuts or pads to three digits: "5" becomes "500", "123456" becomes "123" and no fraction
  // becomes "000".
  digits.resize(3, '0');
  out += '[';
  out += body.substr(0, 2);
  out += ':';
  out += rest.substr(0, 2);
  out += '.';
  out += digits;
  out += ']';
  return true;
}

}  // namespace

std::optional<std::string> normalize_lrc_line(std::string_view line) {
  while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  std::string out;
  bool converted = false;
  while (line.starts_with('[')) {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) break;
    // time_tag appends to out only once all its checks have passed, so stopping here leaves no
    // half-written tag. The refused bracket stays in line as ordinary text:
    // "[00:12.5][01:02][x]la" becomes "[00:12.500][01:02.000][x]la".
    if (!time_tag(line.substr(1, close - 1), out)) break;
    converted = true;
    line.remove_prefix(close + 1);
  }
  if (!converted) return std::nullopt;
  out += line;
  return out;
}

std::string normalize_lyric(std::string_view text) {
  std::string out;
  auto take = [&](std::string_view line) {
    if (auto kept = normalize_lrc_line(line)) {
      // A kept line is never empty (it has a time tag), so an empty output means none yet.
      if (!out.empty()) out += '\n';
      out += *kept;
    }
  };
  // Text that ends in a newline leaves nothing after the last cut, so no extra empty line is
  // taken.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      take(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    take(line);
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string decode_lyric_text(std::string_view text) {
  auto bytes = crypto::base64_decode_strict(text);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::string(text);
  return std::move(*bytes);
}

}  // namespace qb::music
