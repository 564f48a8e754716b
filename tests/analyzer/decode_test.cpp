#include <gtest/gtest.h>

#include <cmath>

#include "audio_fixtures.hpp"
#include "quillbeat/analyzer/analyzer.hpp"

namespace qb::analyzer {
namespace {

using nlohmann::json;
using test::audio::ClickTrack;
using test::audio::PcmFormat;

json map_of(const std::string& file, double fallback = 0) {
  auto map = analyze(AudioBytes(file), fallback);
  EXPECT_TRUE(map) << (map ? "" : map.error());
  if (!map) return json();
  json j = json::parse(to_json_text(*map), nullptr, false);
  EXPECT_FALSE(j.is_discarded());
  return j;
}

TEST(Decode, TenSecondsOfWavGiveExactCountsWhateverTheFallback) {
  std::vector<float> samples(441000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.4f * static_cast<float>(std::sin(2 * 3.14159265358979 * 220 * static_cast<double>(i) / 44100));
  json j = map_of(test::audio::wav_bytes(samples, 1, 44100, PcmFormat::S16), 5400.5);
  EXPECT_EQ(j["decode"]["decodedSamples"], 441000);
  EXPECT_EQ(j["decode"]["sampleRate"], 44100);
  EXPECT_EQ(j["decode"]["frames"], 431);  // 430 whole hops and one of 680 frames
  EXPECT_EQ(j["duration"], 10.0);
  EXPECT_EQ(j["debug"]["hopSec"], 1024.0 / 44100);
}

TEST(Decode, EnvelopeOfAGeneratedWav) {
  // Stereo float: 1024 frames at ±0.25 in both channels, 1024 frames where the channels
  // cancel, then 10 frames at 0.5.
  std::vector<float> samples;
  for (int i = 0; i < 1024; ++i) samples.insert(samples.end(), {i % 2 ? 0.25f : -0.25f, i % 2 ? 0.25f : -0.25f});
  for (int i = 0; i < 1024; ++i) samples.insert(samples.end(), {0.5f, -0.5f});
  for (int i = 0; i < 10; ++i) samples.insert(samples.end(), {0.5f, 0.5f});
  auto e = decode_envelope(AudioBytes(test::audio::wav_bytes(samples, 2, 48000)));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->values, (std::vector<float>{0.25f, 0.0f, 0.5f}));
  EXPECT_EQ(e->decoded_frames, 2058u);
  EXPECT_EQ(e->sample_rate, 48000u);
}

TEST(Decode, ClickTrackGivesTheGridComputedByHand) {
  // Clicks every 22 hops, one hop long, starting at hop 0; accents on clicks 2, 6, 10, ...
  // The first candidate is the first click past the 34-hop window: hop 44. All 38 clicks
  // from hop 44 to 858 are candidates 22 hops apart, so the step is 22 hops. Each rise shows
  // whole in its hop, so each onset is taken a quarter of a hop in. 901620 frames last
  // 20.4449 s; beats at hops 44.25, 66.25, ..., 880.25 (39 of them): the last one falls after
  // the last click, on the final 500-frame hop, which is silent.
  ClickTrack track;
  const auto samples = test::audio::click_samples(track);
  json j = map_of(test::audio::wav_bytes(samples, 1, 44100));
  const double hop = 1024.0 / 44100;
  EXPECT_EQ(j["decode"]["decodedSamples"], 901620);
  EXPECT_EQ(j["decode"]["frames"], 881);
  EXPECT_EQ(j["debug"]["candidates"], 38);
  EXPECT_NEAR(j["gridStep"].get<double>(), 22 * hop, 1e-12);
  ASSERT_EQ(j["visualBeatCount"], 39);
  for (int k = 0; k < 39; ++k) {
    const json& beat = j["beats"][k];
    EXPECT_NEAR(beat["time"].get<double>(), (44.25 + 22 * k) * hop, 1e-9) << k;
    const double expected = k == 38 ? static_cast<double>(0.12f) : (k % 4 == 0 ? 1.0 : 0.5);
    EXPECT_EQ(beat["strength"].get<double>(), expected) << k;
  }
}

TEST(Decode, FailuresAreTexts) {
  struct Case {
    const char* name;
    std::string bytes;
    bool track_missing;
  } cases[] = {
      {"empty", "", false},
      {"random", std::string(4096, '\x5a') + "\x01\x02\x03", false},
      {"html page", "<!DOCTYPE html><html><body><h1>404 Not Found</h1></body></html>", false},
      {"subtitles only", "1\n00:00:01,000 --> 00:00:02,000\nhello\n\n2\n00:00:03,000 --> 00:00:04,000\nbye\n\n", true},
  };
  for (auto& c : cases) {
    auto map = analyze(AudioBytes(c.bytes), 0);
    ASSERT_FALSE(map) << c.name;
    EXPECT_FALSE(map.error().empty()) << c.name;
    EXPECT_EQ(map.error() == kTrackMissing, c.track_missing) << c.name << ": " << map.error();
  }
}

// Overwrites the body of every MPEG-1 Layer III frame (44.1 kHz, no tags) with 0xFF, keeping
// the frame headers: the demuxer still finds every packet, the decoder refuses each one.
std::string corrupt_frames(std::string mp3, bool every_other = false) {
  static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  std::size_t at = 0;
  int index = 0;
  while (at + 4 <= mp3.size()) {
    const auto b0 = static_cast<unsigned char>(mp3[at]), b1 = static_cast<unsigned char>(mp3[at + 1]),
               b2 = static_cast<unsigned char>(mp3[at + 2]);
    if (b0 != 0xFF || (b1 & 0xE0) != 0xE0 || (b2 >> 4) == 0 || (b2 >> 4) == 15) {
      ADD_FAILURE() << "lost frame sync at " << at;
      break;
    }
    const std::size_t size = 144 * kbps[b2 >> 4] * 1000 / 44100 + ((b2 >> 1) & 1);
    if (!every_other || index % 2 == 0)
      for (std::size_t k = at + 4; k < std::min(at + size, mp3.size()); ++k) mp3[k] = '\xff';
    at += size;
    ++index;
  }
  return mp3;
}

TEST(Decode, MalformedPacketsAreSkipped) {
  const std::string mp3 = test::audio::ffmpeg_make(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "libmp3lame", "-b:a", "128k",
       "-write_xing", "0", "-id3v2_version", "0"},
      "plain.mp3");
  ASSERT_FALSE(mp3.empty());
  // Every packet malformed: nothing decodes, the fallback duration stands, the map is empty.
  json none = map_of(corrupt_frames(mp3), 77);
  EXPECT_EQ(none["duration"], 77.0);
  EXPECT_EQ(none["tempoSource"], "podcast-dj-quarn-empty");
  // Half of them: the others still decode.
  auto whole = decode_envelope(AudioBytes(mp3));
  auto half = decode_envelope(AudioBytes(corrupt_frames(mp3, true)));
  ASSERT_TRUE(whole && half);
  EXPECT_GT(half->decoded_frames, 0u);
  EXPECT_LT(half->decoded_frames, whole->decoded_frames);
}

TEST(Decode, VeryShortFileGivesTheEmptyMap) {
  std::vector<float> samples(8820, 0.3f);  // 0.2 s
  json j = map_of(test::audio::wav_bytes(samples, 1, 44100, PcmFormat::S16), 99);
  EXPECT_EQ(j["tempoSource"], "podcast-dj-quarn-empty");
  EXPECT_EQ(j["duration"], 0.2);
}

TEST(Decode, EveryCodecFfmpegEncodesHere) {
  ClickTrack track;  // 44.1 kHz, 0.5108 s period, 20.4 s
  const std::string wav = test::audio::wav_bytes(test::audio::click_samples(track), 1, 44100, PcmFormat::S16);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* ext;
    std::uint32_t rate;
  } cases[] = {
      {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3", 44100},
      {"aac in mp4", {"-c:a", "aac", "-b:a", "128k"}, "m4a", 44100},
      {"vorbis in ogg", {"-c:a", "libvorbis"}, "ogg", 44100},
      {"opus in ogg", {"-c:a", "libopus"}, "opus", 48000},
      {"flac", {"-c:a", "flac"}, "flac", 44100},
      {"pcm at 22050 in wav", {"-ar", "22050", "-c:a", "pcm_s16le"}, "wav", 22050},
      {"pcm in matroska", {"-c:a", "pcm_f32le"}, "mka", 44100},
  };
  const double period = static_cast<double>(track.period) / track.rate;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string encoded = test::audio::encode(wav, c.args, c.ext);
    ASSERT_FALSE(encoded.empty());
    json j = map_of(encoded);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["decode"]["sampleRate"], c.rate);
    const double duration = j["duration"];
    EXPECT_GT(duration, 20.4);
    EXPECT_LT(duration, 20.7);
    const double hop = 1024.0 / c.rate;
    EXPECT_NEAR(j["gridStep"].get<double>(), period, 1.5 * hop);
    EXPECT_NEAR(j["visualBeatCount"].get<int>(), 39, 2);
  }
}

TEST(Decode, Mp3EncoderDelayIsDecodedAndCounted) {
  ClickTrack track;
  const std::string wav = test::audio::wav_bytes(test::audio::click_samples(track), 1, 44100, PcmFormat::S16);
  const std::string mp3 = test::audio::encode(wav, {"-c:a", "libmp3lame"}, "mp3");
  json j = map_of(mp3);
  const auto decoded = j["decode"]["decodedSamples"].get<std::uint64_t>();
  // Whole MPEG frames, the leading delay and the trailing fill included.
  EXPECT_EQ(decoded % 1152, 0u);
  EXPECT_GT(decoded, track.total_frames + 1152);
}

TEST(Decode, OnlyTheDefaultTrackCounts) {
  // Two audio tracks: 2 s and 3 s; the second is marked default.
  const std::string mka = test::audio::ffmpeg_make(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=660:sample_rate=44100:duration=3", "-map", "0:a", "-map", "1:a", "-c:a", "pcm_s16le",
       "-disposition:a:0", "0", "-disposition:a:1", "default"},
      "two.mka");
  ASSERT_FALSE(mka.empty());
  json j = map_of(mka);
  EXPECT_EQ(j["decode"]["decodedSamples"], 3 * 44100);
}

TEST(Decode, InputInManySmallPiecesDecodesAlike) {
  ClickTrack track;
  track.clicks = 10;
  track.total_frames = track.period * 10;
  const std::string mp3 = test::audio::encode(
      test::audio::wav_bytes(test::audio::click_samples(track), 1, 44100, PcmFormat::S16), {"-c:a", "libmp3lame"},
      "mp3");
  AudioBytes pieces;
  for (std::size_t at = 0; at < mp3.size(); at += 4093) pieces.append(std::string_view(mp3).substr(at, 4093));
  auto a = decode_envelope(AudioBytes(mp3));
  auto b = decode_envelope(pieces);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->values, b->values);
  EXPECT_EQ(a->decoded_frames, b->decoded_frames);
}

}  // namespace
}  // namespace qb::analyzer
