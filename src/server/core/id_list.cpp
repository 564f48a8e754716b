/*
 * Cuts the text at one comma after another and trims before the emptiness test, so a piece of only
 * white space is dropped too.
 */
#include "core/id_list.hpp"

#include "quillbeat/common/text.hpp"

namespace qb::server {

std::vector<std::string> split_id_list(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = text.find(',');
    auto piece = text::trim(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace qb::server
