#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qb::server {

// A stored cookie text read as name -> value: split at ";", each piece trimmed and split at
// its first "=" (name and value kept exactly); pieces without "=" are skipped; a later piece
// replaces an earlier one of the same name.
std::map<std::string, std::string, std::less<>> parse_cookie_map(std::string_view text);

}  // namespace qb::server
