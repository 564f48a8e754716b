/*
 * Filters a key down to ASCII letters, digits, "_" and "-"; only kept characters count towards the
 * length limit.
 */
#include "beatmap/cache_key.hpp"

namespace qb::server {

std::string sanitize_cache_key(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (out.size() == kCacheKeyMaxLength) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) out.push_back(c);
  }
  return out;
}

}  // namespace qb::server
