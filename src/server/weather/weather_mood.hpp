#pragma once
// The six moods of the weather radio, chosen from the forecast's WMO weather code and its
// day flag, each with its texts and the song searches that seed it.

#include <cstdint>
#include <span>
#include <string_view>

namespace qb::server::weather {

struct WeatherMood {
  std::string_view key;  // "thunderstorm", "snow", "rain", "night", "cloudy", "clear"
  std::string_view label;
  std::string_view title;
  std::string_view subtitle;
  std::span<const std::string_view> seed_queries;
};

// Thunderstorm (code >= 95), snow (71-77), rain (51-82) whatever the hour; then night when
// it is not day; then cloudy (code >= 2); else clear.
const WeatherMood& weather_mood(std::int64_t code, bool day);

}  // namespace qb::server::weather
