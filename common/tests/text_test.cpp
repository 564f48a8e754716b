#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillbeat/common/text.hpp"

namespace qb::text {
namespace {

using namespace std::literals;

// Byte sequences that are not UTF-8, each on its own.
const std::string kInvalid[] = {
    "\x80",              // stray continuation byte
    "\xC3",              // cut short
    "\xE4\xB8",          // cut short
    "\xC0\xAF",          // overlong "/"
    "\xE0\x80\xAF",      // overlong "/"
    "\xED\xA0\x80",      // surrogate U+D800
    "\xF4\x90\x80\x80",  // U+110000
    "\xF8\x88\x80\x80",  // five-byte lead
    "\xFF",
    "\xC3\x28",          // lead without its continuation
};

TEST(Utf8, ValidityAndRepair) {
  for (std::string_view ok : {""sv, "abc"sv, "é中😀"sv, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"sv,
                              "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv}) {
    EXPECT_TRUE(is_valid_utf8(ok)) << ok;
    EXPECT_EQ(to_valid_utf8(ok), ok);
  }
  for (const auto& bad : kInvalid) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    EXPECT_FALSE(is_valid_utf8("a" + bad + "b")) << bad;
  }
  // One U+FFFD per maximal invalid subpart; what follows is read afresh.
  EXPECT_EQ(to_valid_utf8("a\x80z"), "a\uFFFDz");
  EXPECT_EQ(to_valid_utf8("\xC3\x28"), "\uFFFD(");
  EXPECT_EQ(to_valid_utf8("\xE4\xB8"), "\uFFFD");
  EXPECT_EQ(to_valid_utf8("\xE4\xB8z\xF0\x9F\x8E"), "\uFFFDz\uFFFD");
  EXPECT_EQ(to_valid_utf8("\xE0\x80\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(to_valid_utf8("中\xF4\x90\x80\x80文"), "中\uFFFD\uFFFD\uFFFD\uFFFD文");
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u3000 晴天 \u3000", "晴天"},
      {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u0085x\u0085", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
      {"  a b  ", "a b"},
      {" \x80 x ", "\x80 x"},              // an invalid byte ends the trimmed run
      {" x \xA0", "x \xA0"},               // a lone continuation byte is not U+00A0
      {" x \xE3\x80", "x \xE3\x80"},       // cut-short U+3000
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.out) << c.in;
    EXPECT_EQ(is_blank(c.in), c.out.empty()) << c.in;
  }
}


TEST(Utf8, SplitWordsAtUnicodeWhiteSpace) {
  struct Case {
    std::string in;
    std::vector<std::string_view> words;
  } cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"one", {"one"}},
      {"  a   b\tc  ", {"a", "b", "c"}},
      {"a\u3000b\u00A0c\u2009d\u0085e", {"a", "b", "c", "d", "e"}},  // ideographic, NBSP, thin, NEL
      {"周杰伦\u3000 晴天", {"周杰伦", "晴天"}},
      {"a\u200Bb", {"a\u200Bb"}},                // zero-width space is no White_Space
      {"x\xC2 y\x80", {"x\xC2", "y\x80"}},      // stray bytes belong to their word
      {"\xC2\xA0", {}},                           // a whole NBSP is white space
  };
  for (const auto& c : cases) EXPECT_EQ(split_words(c.in), c.words) << c.in;
}

TEST(Utf8, DecodeAndAppendCodePoints) {
  const std::pair<char32_t, std::string> points[] = {
      {0x00, "\0"s}, {0x7F, "\x7F"},        {0x80, "\xC2\x80"},         {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [cp, bytes] : points) {
    std::string out = "x";
    append_utf8(out, cp);
    EXPECT_EQ(out, "x" + bytes) << static_cast<std::uint32_t>(cp);
    char32_t decoded = 0;
    EXPECT_EQ(decode_utf8("x" + bytes, 1, decoded), bytes.size());
    EXPECT_EQ(decoded, cp);
  }
  for (const auto& bad : kInvalid) {
    char32_t decoded;
    EXPECT_EQ(decode_utf8(bad, 0, decoded), 0u) << bad;
  }
  // Values that are no scalar value are written as U+FFFD.
  for (char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string out;
    append_utf8(out, cp);
    EXPECT_EQ(out, "\uFFFD");
  }
}

TEST(Utf8, ToLowerCoversLatinGreekCyrillicAndFullWidth) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"ÀÉÎÕÜÞ × ß ÿ", "àéîõüþ × ß ÿ"},           // U+00D7 has no case
      {"ĀĂĹŇŸŹŽ ıĸŉſ", "āăĺňÿźž ıĸŉſ"},        // Extended-A pairs; no-case letters stay
      {"İ", "i\xCC\x87"},                           // capital I with dot: i + combining dot
      {"ΑΩΆΈΊΌΎΏ ς", "αωάέίόύώ ς"},
      {"ЀЏАЯ ё", "ѐџая ё"},
      {"ＡＺ ＶＩＰ", "ａｚ ｖｉｐ"},
      {"\u212A\u212B", "kå"},                       // KELVIN and ANGSTROM signs
      {"黑胶VIP 会员", "黑胶vip 会员"},
      {"Ա", "Ա"},                                   // Armenian is not covered
      {"A\x80" "B\xC3", "a\x80" "b\xC3"},         // stray bytes stay
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Text, UpperCaseIsUnicode) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc123def", "ABC123DEF"},
      {"éçà", "ÉÇÀ"},
      {"ωσ", "ΩΣ"},
      {"привет", "ПРИВЕТ"},
      {"ａｂ", "ＡＢ"},
      {"straße", "STRASSE"},
      {"ﬁn", "FIN"},
      {"中文-日本語", "中文-日本語"},
      {"a\xFF" "b", "A\xFF" "B"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(to_upper(in), want) << in;
}

TEST(Text, SignedDecimal) {
  const std::pair<const char*, std::optional<long long>> cases[] = {
      {"0", 0},
      {"+1", 1},
      {"-1", -1},
      {"-9223372036854775808", std::numeric_limits<long long>::min()},
      {"9223372036854775807", std::numeric_limits<long long>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_i64(in), want) << in;
}

}  // namespace
}  // namespace qb::text
