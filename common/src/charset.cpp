/*
 * Turns bytes of a declared or unknown character set into UTF-8. A Content-Type header is reduced
 * to a lower-case label, the label is looked up in a fixed table, and the bytes then go to the
 * UTF-8 repair, the UTF-16 decoder written here or iconv. A byte-order mark overrides the label,
 * and a missing or unknown label means UTF-8. Undecodable input never fails the call: the bad part
 * becomes U+FFFD and decoding goes on where it can.
 */
#include "quillbeat/common/charset.hpp"

#include <array>
#include <cerrno>
#include <utility>

#include <iconv.h>

#include "quillbeat/common/text.hpp"

namespace qb::charset {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Labels as pages and services write them, mapped to the decoder browsers use for them:
// the GB family reads as GB18030 (its superset) and Latin-1 as windows-1252.
constexpr std::array<std::pair<std::string_view, std::string_view>, 45> kLabels = {{
    {"utf-8", "UTF-8"},          {"utf8", "UTF-8"},           {"unicode-1-1-utf-8", "UTF-8"},
    {"utf-16", "UTF-16LE"},      {"utf-16le", "UTF-16LE"},    {"utf-16be", "UTF-16BE"},
    {"gbk", "GB18030"},          {"gb2312", "GB18030"},       {"gb_2312", "GB18030"},
    {"gb_2312-80", "GB18030"},   {"x-gbk", "GB18030"},        {"csgb2312", "GB18030"},
    {"chinese", "GB18030"},      {"iso-ir-58", "GB18030"},    {"gb18030", "GB18030"},
    {"cp936", "GB18030"},        {"windows-936", "GB18030"},  {"big5", "BIG5-HKSCS"},
    {"big5-hkscs", "BIG5-HKSCS"}, {"x-x-big5", "BIG5-HKSCS"}, {"cn-big5", "BIG5-HKSCS"},
    {"shift_jis", "CP932"},      {"sjis", "CP932"},           {"ms_kanji", "CP932"},
    {"windows-31j", "CP932"},    {"x-sjis", "CP932"},         {"euc-jp", "EUC-JP"},
    {"euc-kr", "CP949"},         {"ks_c_5601-1987", "CP949"}, {"windows-949", "CP949"},
    {"iso-8859-1", "CP1252"},    {"latin1", "CP1252"},        {"l1", "CP1252"},
    {"us-ascii", "CP1252"},      {"ascii", "CP1252"},         {"windows-1252", "CP1252"},
    {"iso-8859-2", "ISO-8859-2"}, {"iso-8859-5", "ISO-8859-5"}, {"iso-8859-15", "ISO-8859-15"},
    {"windows-1250", "CP1250"},  {"windows-1251", "CP1251"},  {"koi8-r", "KOI8-R"},
    {"koi8-u", "KOI8-U"},        {"tis-620", "CP874"},        {"windows-874", "CP874"},
}};

// Expects the byte-order mark to be gone already. Input is read two bytes at a time in the given
// order, so 0x4E 0x2D is U+4E2D when big_endian and U+2D4E otherwise.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (char32_t(a) << 8 | b) : (char32_t(b) << 8 | a);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    // A pair needs four bytes from i on, hence i + 3. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600, and the extra i += 2 skips the low half. When the second unit is no low
    // surrogate, only the first is replaced and the second is decoded on its own in the next
    // round.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF)
      out += kReplacement;  // a lone surrogate
    else
      text::append_utf8(out, u);
  }
  if (i < bytes.size()) out += kReplacement;  // an odd last byte
  return out;
}

// Converts in pieces of at most 4096 output bytes. iconv moves `in` and `in_left` itself, so every
// round resumes where the last one stopped. If iconv does not offer the encoding, the bytes are
// treated as UTF-8.
std::string decode_iconv(std::string_view bytes, const char* from) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text::to_valid_utf8(bytes);
  std::string out;
  std::array<char, 4096> buffer;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Appended before the result is examined, because iconv may have converted a good stretch
    // before it stopped; a full buffer (E2BIG) then just needs another round.
    out.append(buffer.data(), buffer.size() - dst_left);
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ: a byte that starts no valid sequence; EINVAL: the input ends inside one.
    out += kReplacement;
    if (errno == EINVAL) break;
    // iconv stops at the start of the bad sequence without consuming it, so one byte must be
    // skipped by hand or the loop would never end. The call without buffers returns the converter
    // to its initial state before it resumes.
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A converter may hold back a character until it sees what follows; this call writes out what is
  // still pending.
  char* dst = buffer.data();
  std::size_t dst_left = buffer.size();
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer.data(), buffer.size() - dst_left);
  iconv_close(cd);
  return out;
}

}  // namespace

// The first charset parameter decides, even when its value is empty, which counts as no charset.
// `text/html; charset="GBK"` gives gbk.
std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t start = content_type.find(';');
  while (start != std::string_view::npos) {
    const std::size_t end = content_type.find(';', start + 1);
    std::string_view param = text::trim(content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    start = end;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !text::iequals(text::trim(param.substr(0, eq)), "charset")) continue;
    std::string_view value = text::trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    value = text::trim(value);
    if (value.empty()) return std::nullopt;
    return text::to_lower_ascii(value);
  }
  return std::nullopt;
}

std::optional<std::string_view> iconv_name(std::string_view label) {
  const std::string lower = text::to_lower_ascii(text::trim(label));
  // The names in the table must be lower case to match. The answer points at a string literal, so
  // it outlives the label.
  for (const auto& [name, iconv] : kLabels)
    if (name == lower) return iconv;
  return std::nullopt;
}

std::string decode(std::string_view bytes, std::optional<std::string_view> label) {
  // The three-byte mark is cut off here, as are the two-byte ones below, so none shows up in the
  // text.
  if (bytes.starts_with("\xEF\xBB\xBF")) return text::to_valid_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  const std::optional<std::string_view> name = label ? iconv_name(*label) : std::nullopt;
  if (!name || *name == "UTF-8") return text::to_valid_utf8(bytes);
  if (*name == "UTF-16LE") return decode_utf16(bytes, false);
  if (*name == "UTF-16BE") return decode_utf16(bytes, true);
  return decode_iconv(bytes, std::string(*name).c_str());
}

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  std::optional<std::string> label = content_type ? content_type_charset(*content_type) : std::nullopt;
  // The view passed on points into `label`, which has to live until decode returns.
  return decode(bytes, label ? std::optional<std::string_view>(*label) : std::nullopt);
}

}  // namespace qb::charset
