/*
 * Feeds small synthetic signals through EnvelopeBuilder and checks the envelope that comes out,
 * then checks that AudioBytes returns the bytes it was given. Samples are described by a
 * SampleBlock, which holds pointers to them, passed to add(), and turned into an Envelope by
 * finish(), called on an rvalue because it ends the build. Signal lengths are chosen around the
 * 1024-frame hop, so the number of values and their size can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "quillbeat/analyzer/analyzer.hpp"

namespace qb::analyzer {
namespace {

// The samples give just the frame count here; the data is reached through holder, whose first
// entry the caller must already have pointed at them. The block stores that pointer, so both the
// array and the samples have to outlive add().
SampleBlock interleaved_f32(const std::vector<float>& samples, unsigned channels, std::uint32_t rate,
                            const void* const* holder) {
  SampleBlock b;
  b.format = SampleFormat::F32;
  b.planar = false;
  b.channels = channels;
  // Zero channels gives zero frames instead of a division by zero, which lets a test build the
  // invalid block on purpose.
  b.frames = channels ? samples.size() / channels : 0;
  b.sample_rate = rate;
  b.data = holder;
  return b;
}

Envelope run(const std::vector<float>& samples, unsigned channels, std::uint32_t rate = 44100) {
  const void* data[1] = {samples.data()};
  EnvelopeBuilder builder(rate);
  EXPECT_TRUE(builder.add(interleaved_f32(samples, channels, rate, data)));
  return std::move(builder).finish();
}

// The two channels cancel to 0 when mixed before the absolute value is taken; the other order
// would give 0.5. The 1024 frames fill exactly one hop.
TEST(Envelope, StereoFrameOfOppositeSamplesIsSilent) {
  std::vector<float> samples;
  for (int i = 0; i < 1024; ++i) samples.insert(samples.end(), {0.5f, -0.5f});
  auto e = run(samples, 2);
  ASSERT_EQ(e.values.size(), 1u);
  EXPECT_EQ(e.values[0], 0.0f);
  EXPECT_EQ(e.decoded_frames, 1024u);
}

TEST(Envelope, ConstantHopGivesItsAbsoluteValue) {
  for (float a : {-0.3f, 0.7f, 0.125f, -1.0f}) {
    auto e = run(std::vector<float>(1024, a), 1);
    ASSERT_EQ(e.values.size(), 1u);
    EXPECT_EQ(e.values[0], std::fabs(a)) << a;
  }
}

TEST(Envelope, LastShortHopCountsOverItsOwnFrames) {
  std::vector<float> samples(2048, 1.0f);
  // 2058 frames make two full hops and a rest of 10. Divided by its own 10 frames the rest reads
  // 0.5; spread over 1024 it would fall far below that.
  samples.insert(samples.end(), 10, 0.5f);
  auto e = run(samples, 1);
  ASSERT_EQ(e.values.size(), 3u);
  EXPECT_EQ(e.values[0], 1.0f);
  EXPECT_EQ(e.values[1], 1.0f);
  EXPECT_EQ(e.values[2], 0.5f);
  EXPECT_EQ(e.decoded_frames, 2058u);
}

TEST(Envelope, HopsRunAcrossBuffersAndCountFramesNotSamples) {
  // 1500 stereo frames in uneven planar buffers give the values one buffer would.
  std::vector<float> left(1500), right(1500);
  for (std::size_t i = 0; i < 1500; ++i) {
    left[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    right[i] = static_cast<float>(std::cos(0.013 * static_cast<double>(i)));
  }
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < 1500; ++i) interleaved.insert(interleaved.end(), {left[i], right[i]});
  const Envelope whole = run(interleaved, 2);

  EnvelopeBuilder builder(44100);
  for (std::size_t at = 0; at < 1500;) {
    // Gives pieces of 7, 14, 28, 56, 112, 224, 148, 296, 292, 284 and 39 frames. The one covering
    // frames 885 to 1177 straddles the hop end at 1024, so a hop has to carry over between add()
    // calls.
    const std::size_t n = std::min<std::size_t>(1500 - at, 7 + at % 300);
    const void* planes[2] = {left.data() + at, right.data() + at};
    SampleBlock b;
    b.format = SampleFormat::F32;
    b.planar = true;
    b.channels = 2;
    b.frames = n;
    b.sample_rate = 44100;
    b.data = planes;
    ASSERT_TRUE(builder.add(b));
    at += n;
  }
  const Envelope pieces = std::move(builder).finish();
  // 1500 frames are one full hop and 476 more. Counting the 3000 samples instead would give three
  // values.
  ASSERT_EQ(whole.values.size(), 2u);
  // Compared exactly, so splitting the input may not even change the rounding.
  EXPECT_EQ(pieces.values, whole.values);
  EXPECT_EQ(pieces.decoded_frames, 1500u);
}

TEST(Envelope, EverySampleFormatConvertsLikeTheDecoder) {
  // Half scale in each format reads as exactly 0.5.
  const std::uint8_t u8 = 192;
  // Signed formats divide by their full scale: 16384 / 32768, 2^30 / 2^31 and 2^62 / 2^63. U8 is
  // centred on 128, so 192 reads as (192 - 128) / 128.
  const std::int16_t s16 = 16384;
  const std::int32_t s32 = 1 << 30;
  const std::int64_t s64 = std::int64_t{1} << 62;
  const float f32 = 0.5f;
  const double f64 = 0.5;
  struct Case {
    SampleFormat format;
    const void* sample;
    std::size_t size;
  } cases[] = {{SampleFormat::U8, &u8, 1},   {SampleFormat::S16, &s16, 2}, {SampleFormat::S32, &s32, 4},
               {SampleFormat::S64, &s64, 8}, {SampleFormat::F32, &f32, 4}, {SampleFormat::F64, &f64, 8}};
  for (const auto& c : cases) {
    // With one channel the planar and interleaved layouts hold the same bytes, so one buffer
    // serves both settings.
    for (bool planar : {false, true}) {
      std::vector<unsigned char> buf(c.size * 1024);
      for (std::size_t i = 0; i < 1024; ++i) std::memcpy(buf.data() + i * c.size, c.sample, c.size);
      const void* data[1] = {buf.data()};
      EnvelopeBuilder builder(48000);
      SampleBlock b{c.format, planar, 1, 1024, 48000, data};
      ASSERT_TRUE(builder.add(b));
      auto e = std::move(builder).finish();
      ASSERT_EQ(e.values.size(), 1u);
      EXPECT_EQ(e.values[0], 0.5f) << static_cast<int>(c.format) << " planar " << planar;
    }
  }
}

TEST(Envelope, BufferWithoutChannelsOrRateFailsInsteadOfLooping) {
  std::vector<float> samples(64, 0.1f);
  const void* data[1] = {samples.data()};
  EnvelopeBuilder builder(44100);
  // This block also has zero frames, so the missing channels must be reported even when there is
  // nothing to read. The next call on the same builder then reports its own error, not this one.
  auto no_channels = builder.add(interleaved_f32(samples, 0, 44100, data));
  ASSERT_FALSE(no_channels);
  EXPECT_EQ(no_channels.error(), kChannelsMissing);
  auto no_rate = builder.add(interleaved_f32(samples, 1, 0, data));
  ASSERT_FALSE(no_rate);
  EXPECT_EQ(no_rate.error(), kSampleRateMissing);
}

TEST(Envelope, RateOfTheLastBufferWinsAndAllFramesCount) {
  std::vector<float> samples(1024, 0.25f);
  const void* data[1] = {samples.data()};
  EnvelopeBuilder builder(44100);
  ASSERT_TRUE(builder.add(interleaved_f32(samples, 1, 44100, data)));
  // The rate changes without resampling: the frames of both buffers add up to 2048 and are all
  // timed at 22050, about 0.093 s.
  ASSERT_TRUE(builder.add(interleaved_f32(samples, 1, 22050, data)));
  auto e = std::move(builder).finish();
  EXPECT_EQ(e.sample_rate, 22050u);
  EXPECT_EQ(e.decoded_frames, 2048u);
  EXPECT_EQ(e.values.size(), 2u);
  EXPECT_DOUBLE_EQ(e.hop_seconds(), 1024.0 / 22050);
  // The argument is the fallback duration, which is ignored once frames were decoded.
  EXPECT_DOUBLE_EQ(e.duration(99), 2048.0 / 22050);
}

TEST(Envelope, NothingDecodedUsesTheDeclaredRateAndFallbackDuration) {
  // A declared rate of 0 is replaced by 44100, while a non-zero one such as 32000 below is kept.
  auto e = EnvelopeBuilder(0).finish();
  EXPECT_TRUE(e.values.empty());
  EXPECT_EQ(e.sample_rate, 44100u);
  EXPECT_EQ(e.duration(5400.5), 5400.5);
  EXPECT_EQ(EnvelopeBuilder(32000).finish().sample_rate, 32000u);
}

TEST(AudioBytes, ReadsAcrossBlocksWhateverThePiecesWere) {
  std::string data;
  // The pattern repeats after 251 bytes, so a read that starts a few bytes off does not match.
  for (std::size_t i = 0; i < AudioBytes::kBlockSize * 2 + 777; ++i) data.push_back(static_cast<char>(i * 31 % 251));
  AudioBytes bytes;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = std::min<std::size_t>(data.size() - at, 100'003);
    bytes.append(std::string_view(data).substr(at, n));
    at += n;
  }
  ASSERT_EQ(bytes.size(), data.size());
  // The second offset leaves 5 bytes in the first block and takes the rest from the next. The
  // third starts 77 bytes before the end, so the read comes back short.
  for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{AudioBytes::kBlockSize - 5},
                               std::uint64_t{AudioBytes::kBlockSize * 2 + 700}}) {
    std::vector<std::uint8_t> out(100);
    const std::size_t n = bytes.read_at(offset, out);
    const std::size_t expect = std::min<std::size_t>(100, data.size() - offset);
    ASSERT_EQ(n, expect);
    EXPECT_EQ(std::memcmp(out.data(), data.data() + offset, n), 0) << offset;
  }
  std::vector<std::uint8_t> out(10);
  // Reading at the very end yields 0 bytes and is no error.
  EXPECT_EQ(bytes.read_at(data.size(), out), 0u);
  AudioBytes single(std::string("abc"));
  single.append("de");
  std::vector<std::uint8_t> five(5);
  ASSERT_EQ(single.read_at(0, five), 5u);
  EXPECT_EQ(std::string(five.begin(), five.end()), "abcde");
}

}  // namespace
}  // namespace qb::analyzer
