// The weather radio and the IP location through the real server, against the weather fake
// and the NetEase fake's song search.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalog_server.hpp"
#include "quillbeat/test/music_fixtures.hpp"
#include "quillbeat/test/weather_fake.hpp"
#include "weather/weather_mood.hpp"
#include "weather/weather_service.hpp"

namespace qb::server {
namespace {

using nlohmann::json;
using test::WeatherFake;
namespace fx = test::fixtures;

constexpr const char* kSongSearch = "/api/cloudsearch/pc";

TEST(WeatherMood, CodeAndDayPickTheMood) {
  // The order of the checks shows in the edge values. Snow lies inside the rain range, so 70 and
  // 78 are rain while 71 and 77 are snow. Night replaces cloudy and clear but not thunderstorm,
  // snow or rain: 45 turns into night without daylight, 61 stays rain. The code -1, which the
  // routes report when the forecast gives none, counts as clear by day.
  const std::tuple<std::int64_t, bool, const char*> cases[] = {
      {95, true, "thunderstorm"}, {96, false, "thunderstorm"}, {99, true, "thunderstorm"}, {71, true, "snow"},
      {77, false, "snow"},        {73, false, "snow"},         {70, true, "rain"},          {78, true, "rain"},
      {80, true, "rain"},         {82, true, "rain"},          {61, false, "rain"},         {83, true, "cloudy"},
      {85, true, "cloudy"},       {86, false, "night"},        {45, true, "cloudy"},        {45, false, "night"},
      {2, true, "cloudy"},        {1, true, "clear"},          {0, true, "clear"},          {1, false, "night"},
      {-1, true, "clear"},        {94, true, "cloudy"},        {94, false, "night"},
  };
  for (const auto& [code, day, key] : cases) EXPECT_EQ(weather::weather_mood(code, day).key, key) << code << " " << day;
}

TEST(WeatherMood, SeedQueriesHaveTheirShape) {
  const auto& thunder = weather::weather_mood(95, true).seed_queries;
  const auto& rain = weather::weather_mood(61, true).seed_queries;
  // Rain has one query more than the other moods and shares two with thunderstorm, at positions 1
  // and 2.
  ASSERT_EQ(rain.size(), 4u);
  EXPECT_EQ(rain[1], thunder[0]);
  EXPECT_EQ(rain[2], thunder[1]);
  // One pair for each remaining mood: thunderstorm, snow, night, cloudy and clear.
  for (auto [code, day] : {std::pair{95, true}, {71, true}, {0, false}, {3, true}, {0, true}}) {
    const auto& mood = weather::weather_mood(code, day);
    ASSERT_EQ(mood.seed_queries.size(), 3u) << mood.key;
    for (std::size_t i = 0; i < 3; ++i) {
      // A query without a space is expected in just one place, the third of the cloudy mood; the
      // others must contain one.
      const bool singer_only = mood.key == "cloudy" && i == 2;
      EXPECT_EQ(mood.seed_queries[i].find(' ') == std::string_view::npos, singer_only) << mood.seed_queries[i];
    }
  }
}

TEST(WeatherCoordinates, ReadAndWrittenAsPlainDecimals) {
  // The whole text has to be a number. A single leading plus is allowed, but a space on either
  // side, a second sign or a decimal comma gives no value, and the route then uses its default
  // place.
  const std::pair<const char*, std::optional<double>> reads[] = {
      {"30", 30.0},          {"+7.5", 7.5},         {"-31.5", -31.5},     {"1e2", 100.0}, {"abc", std::nullopt},
      {" 30", std::nullopt}, {"30 ", std::nullopt}, {"", std::nullopt},   {"+", std::nullopt},
      {"+-3", std::nullopt}, {"3,5", std::nullopt},
  };
  for (const auto& [text, want] : reads) EXPECT_EQ(weather::read_coordinate(text), want) << text;
  // The written form never uses an exponent, however small or large the value: 1e-7 becomes
  // 0.0000001. This text goes straight into the forecast query.
  const std::pair<double, const char*> writes[] = {
      {31.2304, "31.2304"}, {30, "30"}, {-0.5, "-0.5"}, {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
      {121.4737, "121.4737"},
  };
  for (const auto& [value, want] : writes) EXPECT_EQ(weather::format_coordinate(value), want) << want;
}

// Runs the real server against two fakes, one for the weather services and one for the song
// search. The server is declared last and so destroyed first, while the fakes it talks to still
// exist.
class WeatherRoutes : public ::testing::Test {
 protected:
  WeatherRoutes() {
    ServiceSettings settings;
    // Both fakes write into the settings before the server is built from them, so the order
    // matters: a server made earlier would not know the fakes.
    netease.configure(settings);
    weather.configure(settings);
    server = std::make_unique<test::TestServer>(settings);
    // Each search answers five songs named after its query.
    netease.on(kSongSearch, [](const test::NeteaseCall& call) {
      const std::string s = call.params.value("s", "");
      std::vector<json> songs;
      // The numbers 1000 to 1004 repeat in each search, and the name alone tells which query a
      // song came from. The radio test still expects 18 of its 20 songs, so songs are not merged
      // by these numbers.
      for (int i = 0; i < 5; ++i) songs.push_back(fx::netease_song(1000 + i, s + "#" + std::to_string(i)));
      return test::FakeResponse::json(fx::netease_search_reply(songs, 5).dump());
    });
  }
  ~WeatherRoutes() override {
    // Runs before the members are destroyed, so the fake can still be asked. Any error it noted
    // fails the test, even if the replies looked right.
    for (const auto& error : netease.errors()) ADD_FAILURE() << "NetEase fake: " << error;
  }

  // A failed request is recorded and gives an empty reply. A body that is not JSON gives a
  // discarded value, with the raw text kept beside it for the failure message.
  test::RouteReply get(const std::string& path) {
    auto r = server->get(path);
    if (!r) {
      ADD_FAILURE() << r.error().message;
      return {};
    }
    return {r->status, json::parse(r->body, nullptr, false), r->body, r->headers};
  }
  // Gives the query of the latest forecast request, or an empty string if there was none, so a
  // missing request fails the comparison instead of crashing.
  std::string forecast_query() {
    auto last = weather.upstream().last("/v1/forecast");
    return last ? last->query : "";
  }

  test::NeteaseFake netease;
  WeatherFake weather;
  std::unique_ptr<test::TestServer> server;
};

TEST_F(WeatherRoutes, RadioWithoutParametersUsesShanghai) {
  weather.set_forecast(WeatherFake::forecast(61, 1));
  // The timezone parameter is ignored: the forecast is asked with timezone=auto, and the reply
  // carries the zone that the forecast returned.
  auto r = get("/api/weather/radio?t=1&timezone=Asia%2FTokyo");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(forecast_query(),
            "latitude=31.2304&longitude=121.4737&current=temperature_2m,apparent_temperature,relative_humidity_2m,"
            "precipitation,weather_code,cloud_cover,wind_speed_10m,wind_gusts_10m,is_day&timezone=auto");
  EXPECT_EQ(r.body["ok"], true);
  const json& w = r.body["weather"];
  EXPECT_EQ(w["provider"], "open-meteo");
  EXPECT_EQ(w["location"], (json{{"name", "上海"}, {"latitude", 31.2304}, {"longitude", 121.4737}, {"timezone", "Asia/Shanghai"}}));
  EXPECT_EQ(w["label"], "雨");
  EXPECT_EQ(w["weatherCode"], 61);
  EXPECT_EQ(w["temperature"], 6.5);
  EXPECT_EQ(w["apparentTemperature"], 3.9);
  EXPECT_EQ(w["humidity"], 71);
  EXPECT_EQ(w["precipitation"], 0.2);
  EXPECT_EQ(w["cloudCover"], 88);
  EXPECT_EQ(w["windSpeed"], 12.4);
  EXPECT_EQ(w["windGusts"], 25.2);
  // The day flag is passed on as the number 1, not as a boolean.
  EXPECT_EQ(w["isDay"], 1);
  EXPECT_GT(w["updatedAt"].get<std::uint64_t>(), 0u);

  // Rain: four searches of five songs, in query order, cut at 18.
  const json& radio = r.body["radio"];
  EXPECT_EQ(radio["title"], "雨天电台");
  EXPECT_EQ(radio["subtitle"], "适合把声音调近一点。");
  ASSERT_EQ(radio["seedQueries"].size(), 4u);
  const auto searches = netease.calls(kSongSearch);
  ASSERT_EQ(searches.size(), 4u);
  // Matching by index also proves that the searches went out in the order in which the queries are
  // listed.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(searches[i].params["s"], radio["seedQueries"][i]);
    EXPECT_EQ(searches[i].params["limit"], 5);
    EXPECT_EQ(searches[i].params["offset"], 0);
  }
  ASSERT_EQ(radio["songs"].size(), 18u);
  EXPECT_EQ(radio["songs"][0]["name"], radio["seedQueries"][0].get<std::string>() + "#0");
  // Four searches give 20 songs and the limit is 18. The first three fill places 0 to 14, so place
  // 17 is the third song of the last query, "#2".
  EXPECT_EQ(radio["songs"][17]["name"], radio["seedQueries"][3].get<std::string>() + "#2");
  EXPECT_EQ(radio["songs"][0]["source"], "netease");
  EXPECT_EQ(radio["songs"][0]["mid"], "");
}

TEST_F(WeatherRoutes, ParametersAndTheirFallbacks) {
  // Coordinates and name fall back separately: given coordinates keep the default name, and a
  // given name keeps the default coordinates. A "city" beats "q" as soon as it is present, even
  // when empty, which is why "?city=&q=Paris" gives an empty name.
  struct Case {
    const char* query;
    const char* sent;
    json latitude;
    const char* name;
  };
  const Case cases[] = {
      {"?lat=30&lon=120.5", "latitude=30&longitude=120.5", 30, "上海"},
      {"?lat=abc", "latitude=31.2304&longitude=121.4737", 31.2304, "上海"},
      {"?lat=%2030", "latitude=31.2304&longitude=121.4737", 31.2304, "上海"},
      {"?q=Paris", "latitude=31.2304&longitude=121.4737", 31.2304, "Paris"},
      {"?q=Paris&city=Berlin", "latitude=31.2304&longitude=121.4737", 31.2304, "Berlin"},
      {"?city=&q=Paris", "latitude=31.2304&longitude=121.4737", 31.2304, ""},
      {"?city=%E5%8C%97%E4%BA%AC", "latitude=31.2304&longitude=121.4737", 31.2304, "北京"},
  };
  for (const auto& c : cases) {
    auto r = get(std::string("/api/weather/radio") + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    // The appended "&current=" marks the end of the longitude; without it 120.5 would also match a
    // longer number such as 120.55.
    EXPECT_TRUE(forecast_query().starts_with(std::string(c.sent) + "&current=")) << c.query << ": " << forecast_query();
    EXPECT_EQ(r.body["weather"]["location"]["latitude"], c.latitude) << c.query;
    EXPECT_EQ(r.body["weather"]["location"]["name"], c.name) << c.query;
  }
}

TEST_F(WeatherRoutes, ForecastFailuresGiveTheClearMood) {
  // A forecast that fails must not fail the radio. Each case ends with code -1 and the clear mood,
  // also when the code is there but is not an integer: 61.0 and "61" are both turned down instead
  // of being converted to rain.
  struct Case {
    const char* what;
    json body;
    int status;
  };
  json no_current = WeatherFake::forecast(61, 1);
  no_current.erase("current");
  const Case cases[] = {
      {"service error", WeatherFake::forecast(61, 1), 500},
      {"not JSON", "<html>", 200},
      {"no current", no_current, 200},
      {"fractional code", WeatherFake::forecast(61.0, 1), 200},
      {"code as text", WeatherFake::forecast("61", 1), 200},
  };
  for (const auto& c : cases) {
    weather.set_forecast(c.body, c.status);
    netease.upstream().clear_requests();
    auto r = get("/api/weather/radio");
    ASSERT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.body["ok"], true);
    EXPECT_EQ(r.body["weather"]["weatherCode"], -1) << c.what;
    EXPECT_EQ(r.body["weather"]["label"], "晴") << c.what;
    EXPECT_EQ(r.body["radio"]["title"], "晴日电台");
    // The clear mood has three queries of five songs each, so the limit of 18 does not come into
    // play.
    EXPECT_EQ(r.body["radio"]["songs"].size(), 15u);
  }
  EXPECT_TRUE(get("/api/weather/radio").body["weather"]["temperature"].is_number());  // the last case kept current
  weather.set_forecast(no_current);
  auto r = get("/api/weather/radio");
  // Without "current" the readings are null rather than missing or zero, so a client can tell
  // "unknown" from a real 0. The timezone stands outside that block and is still a text.
  for (const char* key : {"temperature", "apparentTemperature", "humidity", "precipitation", "cloudCover", "windSpeed",
                          "windGusts", "isDay"})
    EXPECT_TRUE(r.body["weather"][key].is_null()) << key;
  EXPECT_TRUE(r.body["weather"]["location"]["timezone"].is_string());
}

TEST_F(WeatherRoutes, NightAndFailedSearches) {
  weather.set_forecast(WeatherFake::forecast(3, 0));
  // Replaces the search answer set up by the fixture. One failed search does not stop the next:
  // all three queries of the night mood are tried, and the reply is still 200 with an empty song
  // list.
  netease.on(kSongSearch, [](const test::NeteaseCall&) { return test::FakeResponse::text(500, "down"); });
  auto r = get("/api/weather/radio");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["weather"]["label"], "夜晚");
  EXPECT_EQ(r.body["radio"]["songs"], json::array());
  EXPECT_EQ(r.body["radio"]["seedQueries"].size(), 3u);
  EXPECT_EQ(netease.calls(kSongSearch).size(), 3u);
}

TEST_F(WeatherRoutes, IpLocationAnswersThePlaceOrWhyNot) {
  auto r = get("/api/weather/ip-location?t=5");
  ASSERT_EQ(r.status, 200);
  // The query is compared as a whole, so the "t" parameter of the request must not be passed on.
  EXPECT_EQ(weather.upstream().last("/json/")->query,
            "fields=status,message,country,regionName,city,lat,lon,timezone,query&lang=zh-CN");
  // The reply uses names of its own: the service is asked for regionName, lat, lon and query,
  // while the client gets region, latitude, longitude and ip.
  EXPECT_EQ(r.body, (json{{"ok", true},
                          {"location",
                           {{"provider", "ip-api"},
                            {"city", "上海"},
                            {"region", "上海"},
                            {"country", "中国"},
                            {"latitude", 31.2222},
                            {"longitude", 121.4581},
                            {"timezone", "Asia/Shanghai"},
                            {"ip", "203.0.113.7"}}}}));

  // A place without a city is still an answer, with null in that member.
  json no_city = WeatherFake::location();
  no_city.erase("city");
  weather.set_location(no_city);
  EXPECT_TRUE(get("/api/weather/ip-location").body["location"]["city"].is_null());

  struct Case {
    json body;
    int status;
    json error;  // null, a text, or true for "some text"
  };
  // A refusal by the service passes its message on, or null if it gave none. A bad status or an
  // unreadable body produces a text whose wording is left open. The 503 case carries a perfectly
  // good location, so the status alone must decide.
  const Case failures[] = {
      {{{"status", "fail"}, {"message", "private range"}}, 200, "private range"},
      {{{"status", "fail"}}, 200, nullptr},
      {WeatherFake::location(), 503, true},
      {"not json", 200, true},
  };
  for (const auto& c : failures) {
    weather.set_location(c.body, c.status);
    auto f = get("/api/weather/ip-location");
    EXPECT_EQ(f.status, 502) << c.body;
    EXPECT_EQ(f.body["ok"], false);
    EXPECT_TRUE(f.body["location"].is_null());
    // Comparing JSON with true holds only for the boolean itself, so the null and text cases go to
    // the exact comparison below.
    if (c.error == true)
      EXPECT_TRUE(f.body["error"].is_string()) << f.text;
    else
      EXPECT_EQ(f.body["error"], c.error);
  }
}

}  // namespace
}  // namespace qb::server
