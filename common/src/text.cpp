/*
 * Text helpers for UTF-8 and ASCII strings: trimming, splitting, validation, case mapping, URL
 * encoding and integer parsing. Most of the Unicode-aware loops step by the length decode_utf8
 * returns and treat 0 as an undecodable byte, which each handles in its own way: trim stops,
 * split_words counts it as part of a word, to_valid_utf8 replaces it and the case mappers copy it.
 * Both URL encoders share encode, and parse_i64 builds on parse_u64. The one piece of shared state
 * is the locale that to_upper creates on first use and keeps.
 */
#include "quillbeat/common/text.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include <locale.h>
#include <wctype.h>

namespace qb::text {
namespace {

// A fixed list of code points, so the result does not change with the process locale as iswspace
// would.
bool is_ws_codepoint(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The simple lower-case mapping of the scripts to_lower covers, plus the two characters
// outside them that lower to ASCII or Latin-1 letters (KELVIN SIGN, ANGSTROM SIGN).
char32_t lower_code_point(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  // U+00D7 is the multiplication sign in the middle of the capital letters and has no lower case.
  if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    // These five sit outside the pairing used below; U+0130 needs two code points, so to_lower
    // handles it before calling here.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // Capitals and small letters alternate in this block. The capital is normally the even one, as
    // in 0x100 to 0x101, but in the two odd_upper ranges it is the odd one, as in 0x139 to 0x13A.
    return (c % 2 == (odd_upper ? 1u : 0u)) ? c + 1 : c;
  }
  // U+03A2 is an unassigned gap between the Greek capitals, so it must not be shifted.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  if (c == 0x212A) return 'k';
  if (c == 0x212B) return 0xE5;
  return c;
}

// Start of the last code point ending at `end`.
std::size_t last_start(std::string_view s, std::size_t end) {
  // Needs end > 0, or the subtraction wraps around. The loop steps back over at most three
  // continuation bytes, the most a four-byte sequence has; the caller still has to decode the
  // result, because malformed input can leave i on a byte that starts nothing valid.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string encode(std::string_view s, bool form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // The two modes differ in three characters: form encoding keeps the asterisk, escapes the
    // tilde and turns a space into a plus, while URL encoding keeps the tilde and escapes both the
    // asterisk and the space.
    const bool keep = alnum || c == '-' || c == '.' || c == '_' || (form ? c == '*' : c == '~');
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (form && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

// Returns the number of bytes used, or 0 when the bytes at i are not valid UTF-8; cp may already
// hold a partial value then, so check the length first. The caller must ensure i < s.size(). For
// E4 B8 AD the lead byte gives 4, the next makes 0x138 and the last 0x4E2D, with length 3.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past the Unicode range. C0 AF, for example,
  // yields 0x2F, which is below the two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void append_utf8(std::string& out, char32_t cp) {
  // Values that UTF-8 cannot carry become U+FFFD, so what is appended is valid whatever cp was.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    std::size_t len = decode_utf8(s, start, cp);
    if (len == 0 || !is_ws_codepoint(cp)) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t i = last_start(s, end);
    char32_t cp;
    std::size_t len = decode_utf8(s, i, cp);
    // The decoded code point must end exactly at end. In a space followed by a stray 0x80,
    // last_start lands on the space, whose length of 1 falls short of end, so trimming stops
    // instead of cutting off the stray byte.
    if (len == 0 || i + len != end || !is_ws_codepoint(cp)) break;
    end = i;
  }
  return s.substr(start, end - start);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

// The returned views point into s, so they are usable only as long as its storage lives. Runs of
// white space produce no empty words.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len = decode_utf8(s, i, cp);
    const bool space = len != 0 && is_ws_codepoint(cp);
    // An undecodable byte is stepped over singly and belongs to a word.
    if (len == 0) len = 1;
    if (space && word_start != std::string_view::npos) {
      words.push_back(s.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    if (const std::size_t len = decode_utf8(s, i, cp)) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    // One U+FFFD per maximal invalid subpart: a lead byte plus the continuation bytes that could
    // still have completed it, so a sequence cut short is one replacement, not one per byte.
    const auto c = static_cast<unsigned char>(s[i]);
    // Number of continuation bytes the lead byte calls for; 0 covers bytes that cannot start a
    // sequence, which are replaced one at a time.
    const std::size_t need = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    // Some lead bytes narrow the range of the second byte, to shut out overlong forms, surrogates
    // and values above U+10FFFF. Later bytes use the full 0x80 to 0xBF range. In E4 B8 41 the loop
    // accepts B8 and stops at 41, giving one U+FFFD followed by A.
    unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need && j < s.size(); ++k, ++j) {
      const auto b = static_cast<unsigned char>(s[j]);
      if (b < lo || b > hi) break;
      lo = 0x80;
      hi = 0xBF;
    }
    out += "\xEF\xBF\xBD";
    i = j;
  }
  return out;
}

// Folds ASCII letters only; other bytes must match exactly, so an accented capital differs from
// its small letter.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) {  // keep stray bytes as they are
      out.push_back(s[i]);
      ++i;
      continue;
    }
    if (cp == 0x130) {
      out += "i\xCC\x87";  // i + COMBINING DOT ABOVE
    } else {
      append_utf8(out, lower_code_point(cp));
    }
    i += len;
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both hex digits must be present: "%41" decodes to A, while "%4" at the end fails the whole
      // string.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string form_encode_component(std::string_view s) { return encode(s, true); }
std::string url_encode_component(std::string_view s) { return encode(s, false); }

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    // Each field adds at least an equals sign, so out is empty only before the first one.
    if (!out.empty()) out.push_back('&');
    out += form_encode_component(k);
    out.push_back('=');
    out += form_encode_component(v);
  }
  return out;
}

bool is_safe_header_value(std::string_view s) {
  // The explicit length of 3 keeps the NUL in the search set; a view built from the bare literal
  // would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<unsigned long long> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<long long> parse_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // One sign at most: what is left must start with a digit.
  if (s.empty() || s.front() == '+') return std::nullopt;
  const auto magnitude = parse_u64(s);
  constexpr unsigned long long kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  // The negative range reaches one further than the positive, so 9223372036854775808 is accepted
  // only after a minus sign.
  if (!magnitude || *magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<long long>(*magnitude);
  // A magnitude of kMax + 1 does not fit in long long, so the minimum is returned directly instead
  // of by negation.
  return *magnitude == kMax + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(*magnitude);
}

namespace {

// The C.UTF-8 locale carries glibc's Unicode case tables whatever the process locale is.
locale_t utf8_ctype() {
  // Created once and kept for the life of the process. newlocale returns a zero handle on failure,
  // and to_upper then leaves most non-ASCII characters unchanged.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// Characters whose upper case is more than one character (Unicode SpecialCasing, the
// unconditional rows that matter for names and titles).
std::string_view special_upper(char32_t c) {
  switch (c) {
    case U'\u00DF': return "SS";
    case U'\u0149': return "\u02BCN";
    case U'\uFB00': return "FF";
    case U'\uFB01': return "FI";
    case U'\uFB02': return "FL";
    case U'\uFB03': return "FFI";
    case U'\uFB04': return "FFL";
    case U'\uFB05': return "ST";
    case U'\uFB06': return "ST";
    default: return {};
  }
}

}  // namespace

std::string to_upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const locale_t locale = utf8_ctype();
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    // Checked before towupper_l, which can return only a single character and so could not turn
    // U+00DF into SS.
    if (auto special = special_upper(cp); !special.empty()) {
      out += special;
    } else if (locale != static_cast<locale_t>(0)) {
      append_utf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), locale)));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace qb::text
