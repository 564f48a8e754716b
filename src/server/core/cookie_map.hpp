#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace qb::server {

// A cookie text read as name -> value. Names compare byte for byte (case matters).
using CookieMap = std::map<std::string, std::string, std::less<>>;

// A stored cookie text read as name -> value: split at ";", each piece trimmed of Unicode
// white space and split at its first "=" (name and value kept exactly, either may be empty);
// pieces without "=" are skipped; a later piece replaces an earlier one of the same name.
CookieMap parse_cookie_map(std::string_view text);

// The value of the first name present in the map (even when empty); nothing when none is.
const std::string* first_cookie_value(const CookieMap& cookies, std::initializer_list<std::string_view> names);

}  // namespace qb::server
