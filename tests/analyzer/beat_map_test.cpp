#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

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
  // A rise seen whole in hop 45 is taken a quarter of a hop in.
  const auto e = spikes({{40, 1.0f}, {45, 2.0f}});
  json j = streamed(build_map(e, 44100, e.size() * 1024, kHop44, e.size() * kHop44));
  EXPECT_EQ(j["debug"]["candidates"], 1);
  EXPECT_EQ(j["gridStep"], 0.5);
  EXPECT_DOUBLE_EQ(j["kicks"][0].get<double>(), 45.25 * kHop44);
  EXPECT_EQ(j["beats"][0]["strength"], 1.0);
}

TEST(BeatGrid, OnsetTimeTakesBackTheRiseSeenInTheHopBefore) {
  struct Case {
    float before2, before, here;
    double hops;
  } cases[] = {
      {0.0f, 0.0f, 1.0f, 10.25},              // all of the rise in the hop: a quarter in
      {0.0f, std::sqrt(0.5f), 1.0f, 9.75},    // half the energy before: half a hop earlier
      {0.5f, 0.5f, 1.0f, 10.25},              // a level floor is no rise
      {0.0f, 1.0f, 1.0f, 9.25},               // a rise as large before: a whole hop earlier
  };
  for (const auto& c : cases) {
    std::vector<float> e(20, 0.0f);
    e[8] = c.before2;
    e[9] = c.before;
    e[10] = c.here;
    EXPECT_NEAR(grid::onset_time(e, 10, 0.02), c.hops * 0.02, 1e-9) << c.before << " " << c.here;
  }
}

// The mono envelope of a click track at `rate`: a 1 kHz click decaying over a few ms at every
// `period` seconds from `first`, over a quiet noise floor, built block by block as decoding does.
struct Clicks {
  std::uint32_t rate;
  double period, first, seconds;
  float noise = 0.0f;
  std::vector<double> pickups = {};  // extra clicks, off the beat
};

Envelope click_envelope(const Clicks& c) {
  EnvelopeBuilder builder(c.rate);
  const std::size_t total = static_cast<std::size_t>(c.seconds * c.rate);
  const std::size_t click = c.rate / 25;  // 40 ms
  std::vector<float> block(1 << 16);
  std::uint32_t x = 2463534242u;
  std::size_t next_beat = 0;
  auto click_start = [&](std::size_t k) { return static_cast<std::size_t>(std::llround((c.first + k * c.period) * c.rate)); };
  for (std::size_t at = 0; at < total; at += block.size()) {
    const std::size_t n = std::min(block.size(), total - at);
    for (std::size_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      block[i] = c.noise * (static_cast<float>(x) / 2147483648.0f - 1.0f);
    }
    auto add_click = [&](std::size_t start, float amplitude) {
      for (std::size_t i = start < at ? at - start : 0; i < click && start + i < at + n; ++i) {
        const double t = static_cast<double>(i) / c.rate;
        block[start + i - at] += amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * t) * std::exp(-t / 0.008));
      }
    };
    while (next_beat > 0 && click_start(next_beat - 1) + click > at) --next_beat;
    for (std::size_t k = next_beat; click_start(k) < at + n; ++k) {
      add_click(click_start(k), k % 4 == 0 ? 0.9f : 0.6f);
      next_beat = k + 1;
    }
    for (double p : c.pickups) add_click(static_cast<std::size_t>(p * c.rate), 0.6f);
    const void* planes[] = {block.data()};
    SampleBlock b{SampleFormat::F32, false, 1, n, c.rate, planes};
    EXPECT_TRUE(builder.add(b));
  }
  return std::move(builder).finish();
}

// Every beat of the map in [from, to) lies within `tolerance` of a click, and every click there
// has its beat.
void expect_on_the_clicks(const BeatMap& map, const Clicks& c, double from, double to, double tolerance) {
  std::size_t beats = 0;
  double worst = 0;
  for (double t : map.times) {
    if (t < from || t >= to) continue;
    ++beats;
    const double k = std::round((t - c.first) / c.period);
    worst = std::max(worst, std::abs(t - (c.first + k * c.period)));
  }
  const auto clicks_before = [&](double t) { return std::ceil((t - c.first) / c.period); };
  EXPECT_EQ(static_cast<double>(beats), clicks_before(to) - clicks_before(from)) << "beats in " << from << ".." << to;
  EXPECT_LE(worst, tolerance) << "the grid is " << worst * 1000 << " ms off the beat between " << from << " and " << to;
}

// A step rounded to whole hops (22 hops = 0.5108 s for a 0.5 s beat) walks off the beat within
// a few beats; the grid must stay on a steady beat for an hour.
TEST(BeatMap, GridStaysOnASteadyBeatForAnHour) {
  const Clicks cases[] = {
      {44100, 0.5, 0.3117, 3600, 0.02f},        // 120 BPM, 21.53 hops, over a noise floor
      {48000, 60.0 / 174, 1.004, 3600, 0.0f},   // 174 BPM, 16.16 hops
      {22050, 60.0 / 128, 0.55, 1800, 0.01f},   // 128 BPM, 10.09 hops
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, beat " << c.period << " s");
    const Envelope e = click_envelope(c);
    const BeatMap map = build_map(e.values, e.sample_rate, e.decoded_frames, e.hop_seconds(), e.duration(0));
    EXPECT_NEAR(map.grid_step, c.period, 1e-5);
    expect_on_the_clicks(map, c, 60, 120, 0.02);
    expect_on_the_clicks(map, c, c.seconds - 60, c.seconds - 0.1, 0.02);
  }
}

// A pickup half a beat before the music starts is the first onset; the grid follows the beat.
TEST(BeatMap, GridFollowsTheBeatNotAnOffBeatFirstOnset) {
  const Clicks c{44100, 0.5, 2.0, 60, 0.01f, {1.25, 1.75}};
  const Envelope e = click_envelope(c);
  const BeatMap map = build_map(e.values, e.sample_rate, e.decoded_frames, e.hop_seconds(), e.duration(0));
  ASSERT_FALSE(map.times.empty());
  EXPECT_LT(map.times.front(), 2.0 + 0.02);
  expect_on_the_clicks(map, c, 2.0 - 0.25, 59.9, 0.02);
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
