#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qb::music {

// The one serialisation of request bodies: compact, members in key byte order at every level.
// Outside text with invalid UTF-8 is replaced instead of throwing; what is signed or encrypted
// is exactly this text.
inline std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qb::music
