#pragma once
// The weather radio's two outside calls: where the device is (IP geolocation, role "geo") and
// the current weather there (forecast, role "weather"), turned into a mood and its songs.
// Outside texts go to the page only inside JSON values.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/api_state.hpp"

namespace qb::server::weather {

inline constexpr double kDefaultLatitude = 31.2304;
inline constexpr double kDefaultLongitude = 121.4737;
inline constexpr std::string_view kDefaultPlace = "上海";
inline constexpr std::size_t kMaxRadioSongs = 18;

struct LocationReply {
  int status = 200;
  nlohmann::json body;
};
// {"ok": true, "location": {...}} or, with 502, {"ok": false, "error", "location": null}.
LocationReply ip_location(const ApiState& state);

// A coordinate as the page sends it: the whole text must read as a decimal number.
std::optional<double> read_coordinate(std::string_view text);
// Plain decimal, fewest digits that read back the same ("31.2304", "30").
std::string format_coordinate(double value);

// Never fails: without a forecast the mood is clear; failed searches only shorten the list.
nlohmann::json weather_radio(const ApiState& state, double latitude, double longitude, std::string place);

}  // namespace qb::server::weather
