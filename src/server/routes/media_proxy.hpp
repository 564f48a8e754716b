#pragma once
// "/api/audio" and "/api/cover": the page's media bytes fetched from the services' hosts and
// streamed back as they arrive.

#include <optional>
#include <string>
#include <string_view>

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

enum class MediaKind { Audio, Cover };

// The Referer sent upstream: covers always name the NetEase web origin; audio names the QQ
// Music web origin when the address's host holds a QQ domain fragment.
std::string media_referer(const ServiceSettings& settings, std::string_view url, MediaKind kind);

// Whether an upstream Content-Type may pass through a media route: audio (and the containers
// audio comes in) for "/api/audio", raster images for "/api/cover", and for both a missing type
// or an opaque byte stream. Pages, scripts, SVG and XML never do: served from our origin they
// would run as our own page.
bool media_type_allowed(std::optional<std::string_view> content_type, MediaKind kind);

Response proxy_media(const ApiState& state, Request& request, MediaKind kind);

Response audio(const StatePtr& state, Request& request);
Response cover(const StatePtr& state, Request& request);

}  // namespace qb::server
