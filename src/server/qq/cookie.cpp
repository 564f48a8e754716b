/*
 * Reads login values out of a parsed QQ cookie map and rewrites raw cookie text. The lookups rest
 * on first_present, where the order of the names is the priority and presence alone decides. The
 * two account-number functions share raw_uin and differ only in how they clean its value.
 */
#include "qq/cookie.hpp"

#include <initializer_list>

#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

// The pointer leads into `cookies` and must not outlive it. Null tells an absent name from an
// empty value, a difference first_value drops.
const std::string* first_present(const CookieMap& cookies, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (auto it = cookies.find(name); it != cookies.end()) return &it->second;
  return nullptr;
}

std::string first_value(const CookieMap& cookies, std::initializer_list<std::string_view> names) {
  const std::string* v = first_present(cookies, names);
  return v ? *v : std::string();
}

const std::string* raw_uin(const CookieMap& cookies) {
  auto type = cookies.find(std::string_view("login_type"));
  if (type != cookies.end() && type->second == "2") return first_present(cookies, {"wxuin", "uin", "p_uin"});
  return first_present(cookies, {"uin", "qqmusic_uin", "wxuin", "p_uin"});
}

}  // namespace

std::string qq_music_key(const CookieMap& cookies) {
  return first_value(cookies, {"qm_keyst", "qqmusic_key", "music_key", "p_skey", "skey", "psrf_qqaccess_token",
                               "psrf_qqrefresh_token", "wxrefresh_token", "wxskey"});
}

// A cookie holding only "skey" has a music key but no playback key.
std::string qq_playback_key(const CookieMap& cookies) {
  return first_value(cookies, {"qm_keyst", "qqmusic_key", "music_key", "wxskey"});
}

std::string qq_uin(const CookieMap& cookies) {
  const std::string* raw = raw_uin(cookies);
  if (!raw) return {};
  // Strips from the front only, letters before zeros: "o0123" becomes "123", "0o12" becomes "o12"
  // and "000" becomes empty.
  std::string_view v = *raw;
  while (!v.empty() && v.front() == 'o') v.remove_prefix(1);
  while (!v.empty() && v.front() == '0') v.remove_prefix(1);
  return std::string(v);
}

std::string normalized_qq_uin(const CookieMap& cookies) {
  const std::string* raw = raw_uin(cookies);
  if (!raw) return {};
  // Digits are taken from anywhere in the text, so "0o12" gives "12" here.
  std::string digits;
  for (char c : *raw)
    if (c >= '0' && c <= '9') digits.push_back(c);
  auto first = digits.find_first_not_of('0');
  return first == std::string::npos ? digits : digits.substr(first);
}

std::vector<std::string> cookie_pairs_without_uin(std::string_view cookie_text) {
  std::vector<std::string> pairs;
  std::size_t start = 0;
  // After the last piece start is size + 1, which ends the loop; a trailing ";" leaves start at
  // size and gives one more, empty piece, which is skipped.
  while (start <= cookie_text.size()) {
    auto semi = cookie_text.find(';', start);
    auto end = semi == std::string_view::npos ? cookie_text.size() : semi;
    std::string_view piece = text::trim(cookie_text.substr(start, end - start));
    start = end + 1;
    // Only the first "=" separates, so "a=b=c" has the value "b=c".
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = piece.substr(0, eq), value = piece.substr(eq + 1);
    if (name.empty() || value.empty() || name == "uin") continue;
    pairs.emplace_back(piece);
  }
  return pairs;
}

std::string_view qq_quality_level(std::optional<std::string_view> quality) {
  if (!quality) return "standard";
  const std::string_view q = *quality;
  if (q == "hires" || q == "dolby" || q == "sky" || q == "lossless" || q == "jyeffect") return "lossless";
  if (q == "320" || q == "exhigh") return "exhigh";
  return "standard";
}

}  // namespace qb::server
