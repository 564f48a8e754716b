/*
 * Answers the weather requests by reading the query, calling the weather service and wrapping its
 * JSON. The location call brings its own status, which is passed on when it is not 200; the radio
 * call has no such path, as defaults stand in for what the query lacks.
 */
#include "routes/weather.hpp"

#include "core/json_reply.hpp"
#include "core/route_params.hpp"
#include "weather/weather_service.hpp"

namespace qb::server {
namespace {

// Absent and unreadable text both end in `fallback`, for each coordinate on its own, so a bad
// "lat" brings no error reply.
double coordinate(const Request& request, const std::string& name, double fallback) {
  const std::string* text = request.param(name);
  if (!text) return fallback;
  return weather::read_coordinate(*text).value_or(fallback);
}

}  // namespace

Response weather_ip_location(const StatePtr& state, Request&) {
  auto reply = weather::ip_location(*state);
  if (reply.status != 200) return json_error(reply.status, reply.body);
  return json_response(reply.body);
}

Response weather_radio(const StatePtr& state, Request& request) {
  const double latitude = coordinate(request, "lat", weather::kDefaultLatitude);
  const double longitude = coordinate(request, "lon", weather::kDefaultLongitude);
  const std::string* place = query_param(request, "city", "q");
  return json_response(weather::weather_radio(*state, latitude, longitude,
                                              place ? *place : std::string(weather::kDefaultPlace)));
}

}  // namespace qb::server
