/*
 * Cuts the text into views and copies only names and values into the map, which
 * first_cookie_value() searches in the caller's order of names.
 */
#include "core/cookie_map.hpp"

#include "quillbeat/common/text.hpp"

namespace qb::server {

CookieMap parse_cookie_map(std::string_view text) {
  CookieMap out;
  while (!text.empty()) {
    auto semi = text.find(';');
    std::string_view piece = text::trim(text.substr(0, semi));
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    out.insert_or_assign(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
  }
  return out;
}

// The pointer leads into the map, so it lasts only as long as that entry.
const std::string* first_cookie_value(const CookieMap& cookies, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (auto it = cookies.find(name); it != cookies.end()) return &it->second;
  return nullptr;
}

}  // namespace qb::server
