/*
 * Picks one of six constant moods by testing the weather code against ranges in a fixed order,
 * with the day flag consulted only after the storm, snow and rain ranges. The moods have static
 * storage, so the returned reference and the views inside it stay valid for the whole run.
 */
#include "weather/weather_mood.hpp"

namespace qb::server::weather {
namespace {

// The seed searches, "singer title" (cloudy ends on a singer alone). Rain's second and third
// are thunderstorm's first and second.
constexpr std::string_view kThunderstormSeeds[] = {"周杰伦 雨下一整晚", "孙燕姿 雨天", "五月天 倔强"};
constexpr std::string_view kSnowSeeds[] = {"陆虎 雪落下的声音", "李健 贝加尔湖畔", "王菲 红豆"};
constexpr std::string_view kRainSeeds[] = {"陈奕迅 十年", "周杰伦 雨下一整晚", "孙燕姿 雨天", "刘若英 后来"};
constexpr std::string_view kNightSeeds[] = {"周杰伦 夜曲", "林宥嘉 说谎", "毛不易 消愁"};
constexpr std::string_view kCloudySeeds[] = {"莫文蔚 阴天", "陈奕迅 阴天快乐", "陈绮贞"};
constexpr std::string_view kClearSeeds[] = {"周杰伦 晴天", "朴树 平凡之路", "许巍 蓝莲花"};

const WeatherMood kThunderstorm{"thunderstorm", "雷雨", "雷雨电台", "让节奏盖过窗外的雷声。", kThunderstormSeeds};
const WeatherMood kSnow{"snow", "雪", "雪夜电台", "安静、通透，留一点白。", kSnowSeeds};
const WeatherMood kRain{"rain", "雨", "雨天电台", "适合把声音调近一点。", kRainSeeds};
const WeatherMood kNight{"night", "夜晚", "夜色电台", "慢一点，让夜色接管。", kNightSeeds};
const WeatherMood kCloudy{"cloudy", "多云", "云层电台", "柔和一点，也刚刚好。", kCloudySeeds};
const WeatherMood kClear{"clear", "晴", "晴日电台", "把今天调成明亮模式。", kClearSeeds};

}  // namespace

const WeatherMood& weather_mood(std::int64_t code, bool day) {
  if (code >= 95) return kThunderstorm;
  // Must precede the rain test, whose range contains 71 to 77: code 73 stops here, while 80 passes
  // on and becomes rain.
  if (code >= 71 && code <= 77) return kSnow;
  if (code >= 51 && code <= 82) return kRain;
  if (!day) return kNight;
  if (code >= 2) return kCloudy;
  return kClear;
}

}  // namespace qb::server::weather
