#pragma once
// "/api/audio" and "/api/cover": the page's media bytes fetched from the services' hosts and
// streamed back as they arrive.

#include <string>
#include <string_view>

#include "core/api_state.hpp"
#include "core/http_types.hpp"

namespace qb::server {

enum class MediaKind { Audio, Cover };

// The Referer sent upstream: covers always name the NetEase web origin; audio names the QQ
// Music web origin when the address's host holds a QQ domain fragment.
std::string media_referer(const ServiceSettings& settings, std::string_view url, MediaKind kind);

Response proxy_media(const ApiState& state, Request& request, MediaKind kind);

Response audio(const StatePtr& state, Request& request);
Response cover(const StatePtr& state, Request& request);

}  // namespace qb::server
