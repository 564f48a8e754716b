#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quillbeat/analyzer/analyzer.hpp"
#include "quillbeat/analyzer/beat_grid.hpp"

namespace qb::analyzer {
namespace {

using nlohmann::json;

constexpr double kHop44 = 1024.0 / 44100;

json streamed(const BeatMap& map) {
  json parsed = json::parse(to_json_text(map), nullptr, false);
  EXPECT_FALSE(parsed.is_discarded());
  return parsed;
}

// Every object's members appear in key order, as the server's JSON writer lists them.
void expect_sorted_keys(const nlohmann::ordered_json& v) {
  if (v.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, value] : v.items()) {
      if (!first) {
        EXPECT_LT(previous, key);
      }
      previous = key;
      first = false;
      expect_sorted_keys(value);
    }
  } else if (v.is_array()) {
    for (const auto& e : v) expect_sorted_keys(e);
  }
}

TEST(BeatMap, FewerThanTwentyValuesGiveTheEmptyMap) {
  const std::vector<float> e(19, 0.5f);
  BeatMap map = build_map(e, 44100, 19 * 1024, kHop44, 0.44);
  json j = streamed(map);
  EXPECT_EQ(j.size(), 8u);
  EXPECT_EQ(j["tempoSource"], "podcast-dj-quarn-empty");
  EXPECT_EQ(j["visualBeatCount"], 0);
  EXPECT_EQ(j["duration"], 0.44);
  for (const char* key : {"kicks", "beats", "pulseBeats", "cameraBeats"}) EXPECT_EQ(j[key], json::array()) << key;
  EXPECT_TRUE(j["analyzedAt"].is_number_integer());
  EXPECT_GT(j["analyzedAt"].get<std::int64_t>(), 1'600'000'000'000);
  EXPECT_FALSE(j.contains("gridStep"));
  EXPECT_EQ(j, to_json(map));
}

TEST(BeatMap, TwentyValuesWithoutRoomForTheWindowGiveOneBeatAtZero) {
  const std::vector<float> e(20, 0.5f);
  json j = streamed(build_map(e, 44100, 20 * 1024, kHop44, 0.46));
  EXPECT_EQ(j["tempoSource"], "podcast-dj-quarn-offline");
  EXPECT_EQ(j["visualBeatCount"], 1);
  EXPECT_EQ(j["gridStep"], 0.5);
  EXPECT_EQ(j["sectionSteps"], json::array({0.5}));
  EXPECT_EQ(j["kicks"], json::array({0.0}));
  EXPECT_EQ(j["debug"], (json{{"candidates", 0}, {"hopSec", kHop44}, {"step", 0.5}}));
  EXPECT_EQ(j["decode"],
            (json{{"decodedSamples", 20 * 1024}, {"sampleRate", 44100}, {"frames", 20}, {"effectiveDurationSec", 0.46}}));
}

TEST(BeatGrid, WindowAndSpacingFollowTheRate) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t window, spacing;
  } cases[] = {{44100, 34, 9}, {48000, 38, 10}, {8000, 8, 2}, {96000, 75, 21}};
  for (const auto& c : cases) {
    const double hop = 1024.0 / c.rate;
    EXPECT_EQ(grid::onset_window(hop), c.window) << c.rate;
    EXPECT_EQ(grid::onset_spacing(hop), c.spacing) << c.rate;
  }
}

TEST(BeatGrid, StepIsFoldedIntoRange) {
  struct Case {
    double in, out;
  } cases[] = {{0.3, 0.6}, {0.33, 0.66}, {0.34, 0.34}, {0.82, 0.82}, {0.85, 0.425}, {1.0, 0.5}, {1.2, 0.6}, {0.25, 0.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(grid::fold_step(c.in), c.out) << c.in;
}

TEST(BeatGrid, StepIsTheUpperMedianOfUsableIntervals) {
  using grid::Onset;
  // Intervals 0.4 and 0.6: the upper middle value.
  std::vector<Onset> two{{0, 1}, {4, 1}, {10, 1}};
  EXPECT_DOUBLE_EQ(grid::grid_step(two, 0.1), 0.6);
  // 0.24 s and 1.21 s are not usable: the default step.
  std::vector<Onset> unusable{{0, 1}, {24, 1}, {145, 1}};
  EXPECT_DOUBLE_EQ(grid::grid_step(unusable, 0.01), 0.5);
  // 0.25 s is usable (and folds to 0.5); one onset alone gives no interval.
  std::vector<Onset> edge{{0, 1}, {2, 1}};
  EXPECT_DOUBLE_EQ(grid::grid_step(edge, 0.125), 0.5);
  std::vector<Onset> one{{7, 1}};
  EXPECT_DOUBLE_EQ(grid::grid_step(one, 0.125), 0.5);
  // Median of 0.3, 0.7, 0.7, 0.9 (after dropping 0.2): upper middle 0.7.
  std::vector<Onset> many{{0, 1}, {3, 1}, {10, 1}, {17, 1}, {19, 1}, {28, 1}};
  EXPECT_DOUBLE_EQ(grid::grid_step(many, 0.1), 0.7);
}

// Spikes on silence at 44100 Hz (window 34, spacing 9).
std::vector<float> spikes(std::initializer_list<std::pair<std::size_t, float>> at, std::size_t n = 120) {
  std::vector<float> e(n, 0.0f);
  for (auto [i, v] : at) e[i] = v;
  return e;
}

TEST(BeatGrid, CloseLaterPeakMovesTheCandidateOnlyWhenStronger) {
  // 45 is 5 after 40: stronger, it replaces 40, and 53 is then spaced from 45 (8 < 9) and
  // weaker, so it is ignored.
  auto moved = grid::find_onsets(spikes({{40, 1.0f}, {45, 2.0f}, {53, 1.5f}}), kHop44);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].index, 45u);
  EXPECT_EQ(moved[0].value, 2.0f);
  // Equal values keep the earlier peak; 53 is then 13 after 40 and becomes a candidate.
  auto kept = grid::find_onsets(spikes({{40, 1.0f}, {45, 1.0f}, {53, 1.5f}}), kHop44);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].index, 40u);
  EXPECT_EQ(kept[1].index, 53u);
  // Before the window is full nothing is a candidate; a value below its neighbour is no peak.
  EXPECT_TRUE(grid::find_onsets(spikes({{20, 1.0f}}), kHop44).empty());
  EXPECT_TRUE(grid::find_onsets(spikes({{40, 1.0f}, {41, 1.5f}}), kHop44).size() == 1);
  EXPECT_EQ(grid::find_onsets(spikes({{40, 1.0f}, {41, 1.5f}}), kHop44)[0].index, 41u);
}

TEST(BeatMap, GridStartsAtTheFirstCandidateAsLastMoved) {
  const auto e = spikes({{40, 1.0f}, {45, 2.0f}});
  json j = streamed(build_map(e, 44100, e.size() * 1024, kHop44, e.size() * kHop44));
  EXPECT_EQ(j["debug"]["candidates"], 1);
  EXPECT_EQ(j["gridStep"], 0.5);
  EXPECT_DOUBLE_EQ(j["kicks"][0].get<double>(), 45 * kHop44);
  EXPECT_EQ(j["beats"][0]["strength"], 1.0);
}

TEST(BeatMap, BeatsStopBeforeTheDurationAndReadTheLastValueAtTheEnd) {
  // h = 0.125 s, no candidates: step 0.5 from 0.
  std::vector<float> e(20, 0.0f);
  e[19] = 1.0f;
  json exact = streamed(build_map(e, 8192, 20 * 1024, 0.125, 2.0));
  EXPECT_EQ(exact["kicks"], json::array({0.0, 0.5, 1.0, 1.5}));  // none at 2.0
  json longer = streamed(build_map(e, 8192, 20 * 1024, 0.125, 3.2));
  ASSERT_EQ(longer["visualBeatCount"], 7);
  // 2.0 s reads index 16 (silent); 2.5 s and 3.0 s pass the end and read the last value.
  EXPECT_EQ(longer["beats"][4]["strength"], static_cast<double>(0.12f));
  EXPECT_EQ(longer["beats"][5]["strength"], 1.0);
  EXPECT_EQ(longer["beats"][6]["strength"], 1.0);
  EXPECT_EQ(longer["beats"][5]["impact"], 1.0);
}

TEST(BeatMap, SilenceGivesTheFloorStrengthWrittenFromSinglePrecision) {
  std::vector<float> e(40, 0.0f);
  const std::string text = to_json_text(build_map(e, 44100, 40 * 1024, kHop44, 40 * kHop44));
  EXPECT_NE(text.find("\"strength\":0.11999999731779099"), std::string::npos);
  EXPECT_NE(text.find("\"body\":0.03839999914169311"), std::string::npos);
  EXPECT_NE(text.find("\"impact\":0.2959999978542328"), std::string::npos);
  EXPECT_NE(text.find("\"confidence\":0.72,"), std::string::npos);
  EXPECT_NE(text.find("\"time\":0.0,"), std::string::npos);
}

TEST(BeatMap, BeatAndPulseObjectsCarryEveryMember) {
  std::vector<float> e(200, 0.0f);
  for (std::size_t i = 40; i < 200; i += 22) e[i] = (i / 22) % 2 ? 1.0f : 0.5f;
  BeatMap map = build_map(e, 44100, 200 * 1024, kHop44, 200 * kHop44);
  json j = streamed(map);
  ASSERT_GE(j["visualBeatCount"].get<int>(), 6);
  EXPECT_EQ(j["beats"], j["cameraBeats"]);
  const std::size_t count = j["beats"].size();
  EXPECT_EQ(j["pulseBeats"].size(), count);
  EXPECT_EQ(j["kicks"].size(), count);
  for (std::size_t k = 0; k < count; ++k) {
    const json& b = j["beats"][k];
    ASSERT_EQ(b.size(), 20u);
    const double s = b["strength"];
    EXPECT_EQ(b["index"], k);
    EXPECT_EQ(b["combo"], k % 4 == 0 ? "downbeat" : "push");
    EXPECT_EQ(b["low"], s);
    EXPECT_EQ(b["body"], s * 0.32);
    EXPECT_EQ(b["snap"], s * 0.12);
    EXPECT_EQ(b["mass"], s * 0.82);
    EXPECT_EQ(b["impact"], std::min(s * 0.8 + 0.2, 1.0));
    EXPECT_EQ(b["sharpness"], 0.08);
    EXPECT_EQ(b["step"], j["gridStep"]);
    EXPECT_EQ(b["tone"], "podcast-dj-quarn-grid");
    for (const char* flag : {"primary", "camera", "pulse", "dj", "grid", "kickOnly", "server"})
      EXPECT_EQ(b[flag], true) << flag;
    EXPECT_EQ(j["kicks"][k], b["time"]);
    const json& p = j["pulseBeats"][k];
    EXPECT_EQ(p, (json{{"time", b["time"]},
                       {"strength", s},
                       {"impact", b["impact"]},
                       {"combo", b["combo"]},
                       {"low", s},
                       {"body", b["body"]},
                       {"snap", b["snap"]},
                       {"dj", true}}));
  }
  EXPECT_EQ(j, to_json(map));
  expect_sorted_keys(nlohmann::ordered_json::parse(to_json_text(map)));
}

TEST(BeatMap, DurationThatIsNotFiniteIsNullAndTheGridStopsWithTheEnvelope) {
  for (double d : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    std::vector<float> e(20, 0.0f);
    json j = streamed(build_map(e, 8192, 20 * 1024, 0.125, d));
    EXPECT_TRUE(j["duration"].is_null());
    EXPECT_TRUE(j["decode"]["effectiveDurationSec"].is_null());
    EXPECT_EQ(j["visualBeatCount"], 5);  // 0 .. 2.0 s, the envelope's 2.5 s excluded
  }
  json empty = streamed(build_map(std::vector<float>(3, 0.1f), 8192, 0, 0.125, std::nan("")));
  EXPECT_TRUE(empty["duration"].is_null());
}

TEST(BeatMap, WriterStopsWhenTheSinkDoes) {
  std::vector<float> e(200000, 0.0f);
  BeatMap map = build_map(e, 44100, e.size() * 1024, kHop44, e.size() * kHop44);
  int calls = 0;
  std::size_t largest = 0;
  EXPECT_TRUE(write_json(map, [&](std::string_view piece) {
    ++calls;
    largest = std::max(largest, piece.size());
    return true;
  }));
  EXPECT_GT(calls, 10);
  EXPECT_LE(largest, 70u * 1024);
  int after_refusal = 0;
  EXPECT_FALSE(write_json(map, [&](std::string_view) { return ++after_refusal > 2 ? false : true; }));
  EXPECT_EQ(after_refusal, 3);
}

}  // namespace
}  // namespace qb::analyzer
