#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb::server {

// "a, b,, a" -> {"a", "b", "a"}: split at ",", each piece trimmed of Unicode white space,
// empty pieces dropped, order and repeats kept.
std::vector<std::string> split_id_list(std::string_view text);

}  // namespace qb::server
