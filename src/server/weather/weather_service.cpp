/*
 * Fetches JSON from a geolocation service and a forecast service and reshapes it into the replies
 * the page reads. Both calls go through one fetch helper that turns transport errors, HTTP errors
 * and unreadable bodies into a short text. The location reply passes that text on with status 502,
 * whereas the radio drops it and carries on with default values. For the radio, the forecast picks
 * a mood, the mood's seed queries are searched in order, and the songs found are joined into one
 * capped list.
 */
#include "weather/weather_service.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/clock.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "core/reply_limits.hpp"
#include "songs/platform_song.hpp"
#include "weather/weather_mood.hpp"

namespace qb::server::weather {
namespace {

using json = nlohmann::json;

constexpr const char* kLocationQuery =
    "/json/?fields=status,message,country,regionName,city,lat,lon,timezone,query&lang=zh-CN";
constexpr const char* kForecastFields =
    "&current=temperature_2m,apparent_temperature,relative_humidity_2m,precipitation,weather_code,cloud_cover,"
    "wind_speed_10m,wind_gusts_10m,is_day&timezone=auto";

json copy_member(const json& value, const char* key) { return copy_or_null(member(value, key)); }

// A JSON integer that fits a signed 64-bit number; fractional forms such as 3.0 do not count.
std::optional<std::int64_t> integer_member(const json& value, const char* key) {
  json v = copy_member(value, key);
  // The unsigned case comes first because is_number_integer is also true for unsigned values. A
  // number above the signed maximum gives nothing here, where a plain get would wrap it to a
  // negative one.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// The body as JSON, or the failure's text (host, path and status only).
std::expected<json, std::string> get_json(const ApiState& state, const std::string& url) {
  http::Request request;
  request.url = url;
  request.max_body_bytes = kSmallReplyLimit;
  auto reply = state.http_client->send(request);
  // Error texts are built from this shortened form, so the query, which carries the coordinates in
  // a forecast request, stays out of them.
  const std::string where = http::url_without_query(url);
  if (!reply) return std::unexpected(where + ": " + reply.error().message);
  if (reply->status >= 400) return std::unexpected(where + ": HTTP status " + std::to_string(reply->status));
  auto body = parse_json_text(reply->body);
  if (!body) return std::unexpected(where + ": reply is not JSON");
  return std::move(*body);
}

json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

}  // namespace

LocationReply ip_location(const ApiState& state) {
  auto body = get_json(state, state.settings->endpoint("geo") + kLocationQuery);
  if (!body) return {502, json{{"ok", false}, {"error", body.error()}, {"location", nullptr}}};
  // The service can report a failed lookup inside a reply that is fine at HTTP level, so the
  // body's own status decides too, and its message becomes the error.
  if (copy_member(*body, "status") != json("success"))
    return {502, json{{"ok", false}, {"error", copy_member(*body, "message")}, {"location", nullptr}}};
  return {200, json{{"ok", true},
                    {"location",
                     {{"provider", "ip-api"},
                      {"city", copy_member(*body, "city")},
                      {"region", copy_member(*body, "regionName")},
                      {"country", copy_member(*body, "country")},
                      {"latitude", copy_member(*body, "lat")},
                      {"longitude", copy_member(*body, "lon")},
                      {"timezone", copy_member(*body, "timezone")},
                      {"ip", copy_member(*body, "query")}}}}};
}

std::optional<double> read_coordinate(std::string_view text) {
  // A leading "+" is allowed, as decimal readers commonly do; from_chars itself refuses it.
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  // "+5" has lost its sign by now, but "+-5" and "++5" keep theirs and are refused below, as
  // from_chars takes no leading plus.
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing end with the end of the text refuses trailing characters: "31.2x" parses as 31.2 but
  // stops at the "x". Words such as "inf" and "nan" do parse, so a caller can receive a value that
  // is not finite.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string format_coordinate(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation writes out every zero, so extreme doubles need over 300 characters: the largest
  // has 309 digits, and the tiniest have more than 300 zeros after the point. 400 bytes hold them
  // all.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

json weather_radio(const ApiState& state, double latitude, double longitude, std::string place) {
  const std::string url = state.settings->endpoint("weather") + "/v1/forecast?latitude=" +
                          format_coordinate(latitude) + "&longitude=" + format_coordinate(longitude) + kForecastFields;
  auto forecast = get_json(state, url);
  // A failed forecast becomes a null root, which lets the lookups below run unchanged instead of
  // needing a branch of their own.
  const json root = forecast ? std::move(*forecast) : json(nullptr);
  const json current = copy_member(root, "current");
  // The two defaults work together: -1 lies below every range that weather_mood tests, and a
  // missing day flag counts as day, so no data ends at the clear mood. If only the code is missing
  // and is_day is 0, the mood is night.
  const std::int64_t code = integer_member(current, "weather_code").value_or(-1);
  const bool day = integer_member(current, "is_day").value_or(1) == 1;
  const WeatherMood& mood = weather_mood(code, day);

  json songs = json::array();
  for (std::string_view query : mood.seed_queries) {
    auto found = state.music_client->search_songs(music::Platform::Netease, query, 0, 5);
    if (!found) continue;
    for (auto& song : found->songs) songs.push_back(platform_song(std::move(song), "netease"));
  }
  // Songs were appended in seed order, so the cut falls on those from the last searches.
  if (songs.size() > kMaxRadioSongs) songs.erase(songs.begin() + kMaxRadioSongs, songs.end());

  json seeds = json::array();
  for (std::string_view query : mood.seed_queries) seeds.push_back(query);
  // The code is reported as used for the mood, hence -1 when none was read, while isDay is copied
  // from the forecast without the default applied above.
  json weather{{"provider", "open-meteo"},
               {"location",
                {{"name", std::move(place)},
                 {"latitude", finite_or_null(latitude)},
                 {"longitude", finite_or_null(longitude)},
                 {"timezone", copy_member(root, "timezone")}}},
               {"label", mood.label},
               {"weatherCode", code},
               {"temperature", copy_member(current, "temperature_2m")},
               {"apparentTemperature", copy_member(current, "apparent_temperature")},
               {"humidity", copy_member(current, "relative_humidity_2m")},
               {"precipitation", copy_member(current, "precipitation")},
               {"cloudCover", copy_member(current, "cloud_cover")},
               {"windSpeed", copy_member(current, "wind_speed_10m")},
               {"windGusts", copy_member(current, "wind_gusts_10m")},
               {"isDay", copy_member(current, "is_day")},
               {"updatedAt", unix_now_ms()}};
  json radio{{"title", mood.title},
             {"subtitle", mood.subtitle},
             {"seedQueries", std::move(seeds)},
             {"songs", std::move(songs)},
             {"updatedAt", unix_now_ms()}};
  return json{{"ok", true}, {"weather", std::move(weather)}, {"radio", std::move(radio)}};
}

}  // namespace qb::server::weather
