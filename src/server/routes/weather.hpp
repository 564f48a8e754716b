#pragma once
// The weather radio: GET "/api/weather/ip-location" and GET "/api/weather/radio".

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

Response weather_ip_location(const StatePtr& state, Request& request);
// Query: "lat", "lon" (decimal numbers), "city" (else "q") as the place name shown.
Response weather_radio(const StatePtr& state, Request& request);

}  // namespace qb::server
