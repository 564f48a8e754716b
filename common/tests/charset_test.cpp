/*
 * Table-driven tests for reading the charset parameter of a Content-Type header and for decoding a
 * body to UTF-8 with it. Every row is independent, and its header or description is printed on a
 * mismatch.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quillbeat/common/charset.hpp"

namespace qb::charset {
namespace {

using namespace std::literals;

// The expected labels are lower-cased and freed of quotes and spaces. An empty charset counts as
// absent, and xcharset must not match as a suffix.
TEST(Charset, ContentTypeParameter) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"application/json; charset=GBK", "gbk"},
      {"text/html;Charset=\"utf-8\" ; q=1", "utf-8"},
      {"text/plain; format=flowed; charset= big5 ", "big5"},
      {"application/json", std::nullopt},
      {"application/json; charset=", std::nullopt},
      {"application/json; xcharset=gbk", std::nullopt},
  };
  for (const auto& [header, want] : cases) EXPECT_EQ(content_type_charset(header), want) << header;
}

TEST(Charset, BodiesDecodeByLabelAndByteOrderMark) {
  struct Case {
    const char* what;
    // Rows with zero bytes use the s suffix, since a plain literal would end at the first one.
    std::string bytes;
    std::optional<std::string> content_type;
    std::string want;
  };
  // A byte order mark wins over the label. In the surrogate pair row the units D83D and DE00
  // combine as 0x10000 + 0xF400 + 0x200 = 0x1F600.
  const Case cases[] = {
      {"GBK", "\xD6\xD0\xCE\xC4", "text/plain; charset=gbk", "中文"},
      {"gb2312 label reads as GB18030", "\xD6\xD0[00:01]", "text/plain; charset=GB2312", "中[00:01]"},
      {"Big5", "\xA4\xA4\xA4\xE5", "text/plain; charset=big5", "中文"},
      {"Latin-1 as windows-1252", "caf\xE9 \x80", "text/plain; charset=iso-8859-1", "café €"},
      {"no header is UTF-8", "中", std::nullopt, "中"},
      {"unknown label is UTF-8", "中", "text/plain; charset=x-unknown", "中"},
      {"UTF-16LE by BOM overrides the label", "\xFF\xFE\x2D\x4E\x87\x65", "text/plain; charset=gbk", "中文"},
      {"UTF-16BE by BOM", "\xFE\xFF\x4E\x2D\x00\x41"s, std::nullopt, "中A"},
      {"UTF-8 BOM dropped", "\xEF\xBB\xBF{}", "text/plain; charset=gbk", "{}"},
      {"UTF-16 surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, std::nullopt, "😀"},
      {"UTF-16 lone surrogate and odd byte", "\xFF\xFE\x00\xD8\x41\x00\x42"s, std::nullopt, "\uFFFDA\uFFFD"},
      {"bad UTF-8", "a\xFF" "b", std::nullopt, "a\uFFFDb"},
      {"bad GBK byte", "\xD6\xD0\xFF" "a", "text/plain; charset=gbk", "中\uFFFDa"},
      {"GBK cut short at the end", "a\xD6", "text/plain; charset=gbk", "a\uFFFD"},
  };
  for (const auto& c : cases) {
    // The view refers to the string inside the table row, which outlives the call.
    const auto header = c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    EXPECT_EQ(decode_body(c.bytes, header), c.want) << c.what;
  }
}

}  // namespace
}  // namespace qb::charset
