#pragma once
// The beat-map cache's file-name base for a cache key chosen by the page.

#include <string>
#include <string_view>

namespace qb::server {

inline constexpr std::size_t kCacheKeyMaxLength = 160;

// Keeps the key's ASCII letters, digits, "_" and "-", in order, up to 160 of them; drops
// everything else. The result may be empty.
std::string sanitize_cache_key(std::string_view key);

}  // namespace qb::server
