#pragma once
// The IP-geolocation and weather forecast services on one fake host.

#include <nlohmann/json.hpp>

#include "quillbeat/common/service_settings.hpp"
#include "quillbeat/test/fake_upstream.hpp"

namespace qb::test {

class WeatherFake {
 public:
  WeatherFake();

  FakeUpstream& upstream() { return upstream_; }
  // Points the "geo" and "weather" roles at this fake.
  void configure(ServiceSettings& settings) const;

  // Replies of "/json/" and "/v1/forecast" (a body that is a string is sent as it is).
  void set_location(nlohmann::json body, int status = 200);
  void set_forecast(nlohmann::json body, int status = 200);

  // A forecast reply with this weather code and day flag (either may be null).
  static nlohmann::json forecast(nlohmann::json weather_code, nlohmann::json is_day);
  // A successful geolocation reply.
  static nlohmann::json location();

 private:
  FakeUpstream upstream_;
};

}  // namespace qb::test
