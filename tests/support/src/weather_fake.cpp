/*
 * Answers the location and forecast lookups from a single fake host, told apart by path. The
 * constructor installs working default replies, and tests replace either one through set_location
 * or set_forecast, with any body and status.
 */
#include "quillbeat/test/weather_fake.hpp"

namespace qb::test {
namespace {

// A JSON string is sent as its bare text, so a test can serve a body that is not valid JSON; any
// other value is serialised.
FakeResponse reply_of(const nlohmann::json& body, int status) {
  return FakeResponse::json(body.is_string() ? body.get<std::string>() : body.dump(), status);
}

}  // namespace

WeatherFake::WeatherFake() {
  set_location(location());
  set_forecast(forecast(0, 1));
}

void WeatherFake::configure(ServiceSettings& settings) const {
  (void)settings.set_endpoint("geo", upstream_.base_url());
  (void)settings.set_endpoint("weather", upstream_.base_url());
}

void WeatherFake::set_location(nlohmann::json body, int status) {
  upstream_.on("GET", "/json/", [body, status](const FakeRequest&) { return reply_of(body, status); });
}

void WeatherFake::set_forecast(nlohmann::json body, int status) {
  upstream_.on("GET", "/v1/forecast", [body, status](const FakeRequest&) { return reply_of(body, status); });
}

// Only these two fields vary. They are taken as JSON, not integers, so a test can also pass null
// or a wrong type.
nlohmann::json WeatherFake::forecast(nlohmann::json weather_code, nlohmann::json is_day) {
  return {{"latitude", 31.25},
          {"longitude", 121.5},
          {"timezone", "Asia/Shanghai"},
          {"current",
           {{"time", "2026-12-17T17:00"},
            {"temperature_2m", 6.5},
            {"apparent_temperature", 3.9},
            {"relative_humidity_2m", 71},
            {"precipitation", 0.2},
            {"weather_code", std::move(weather_code)},
            {"cloud_cover", 88},
            {"wind_speed_10m", 12.4},
            {"wind_gusts_10m", 25.2},
            {"is_day", std::move(is_day)}}}};
}

nlohmann::json WeatherFake::location() {
  return {{"status", "success"},   {"country", "中国"},   {"regionName", "上海"},
          {"city", "上海"},         {"lat", 31.2222},      {"lon", 121.4581},
          {"timezone", "Asia/Shanghai"}, {"query", "203.0.113.7"}};
}

}  // namespace qb::test
