/*
 * Reduces decoded audio to a mono loudness curve with one root-mean-square value per kHopFrames
 * frames. Each block given to add selects a sample type and layout, after which the accumulate
 * templates convert, average the channels and sum the squares. The unfinished hop's sum and frame
 * count stay in the builder between calls, so hops fall in the same places however the audio is
 * cut into blocks. finish comes last: it closes a partial hop and moves the envelope out.
 */
#include <cmath>
#include <cstring>

#include "quillbeat/analyzer/analyzer.hpp"

namespace qb::analyzer {

namespace {

// The decoder library's standard conversions to 32-bit float.
inline float to_float(std::uint8_t v) { return static_cast<float>(static_cast<int>(v) - 0x80) * (1.0f / (1 << 7)); }
// Maps -32768 to -1.0 and 16384 to 0.5; the largest input, 32767, stays just below 1.0.
inline float to_float(std::int16_t v) { return static_cast<float>(v) * (1.0f / (1 << 15)); }
// The shift is unsigned because 2^31 does not fit a signed 32-bit int.
inline float to_float(std::int32_t v) { return static_cast<float>(v) * (1.0f / (1U << 31)); }
inline float to_float(std::int64_t v) { return static_cast<float>(v) * (1.0f / static_cast<float>(UINT64_C(1) << 63)); }
inline float to_float(float v) { return v; }
inline float to_float(double v) { return static_cast<float>(v); }

template <class T>
inline T load(const void* base, std::size_t i) {
  // Copying the bytes avoids both an alignment requirement on base and an aliasing cast from the
  // untyped buffer.
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + i * sizeof(T), sizeof(T));
  return v;
}

// The mono value of frame f: the channel samples widened to double, summed in channel order
// and divided by the channel count.
template <class T, bool Planar>
inline double mono(const void* const* data, unsigned channels, std::size_t f) {
  double sum = 0;
  if constexpr (Planar) {
    for (unsigned c = 0; c < channels; ++c) sum += static_cast<double>(to_float(load<T>(data[c], f)));
  } else {
    // Interleaved samples sit frame by frame: frame 3 of a stereo block starts at sample 6.
    const std::size_t base = f * channels;
    for (unsigned c = 0; c < channels; ++c) sum += static_cast<double>(to_float(load<T>(data[0], base + c)));
  }
  return sum / static_cast<double>(channels);
}

// Adds a block to the pending hop, emitting a value whenever one fills. With 10 frames still
// needed and a block of 25, the first run takes 10 and emits; the next starts a new hop.
template <class T, bool Planar>
void accumulate(const SampleBlock& block, double& hop_sum, std::size_t& hop_frames, std::vector<float>& out) {
  std::size_t f = 0;
  const unsigned ch = block.channels;
  while (f < block.frames) {
    // Run to the end of the hop or of the buffer without a test per frame.
    const std::size_t run = std::min(block.frames - f, kHopFrames - hop_frames);
    double sum = hop_sum;
    // With one channel both layouts index alike, so no channel loop or division is needed.
    if (ch == 1) {
      for (std::size_t i = 0; i < run; ++i) {
        const double m = static_cast<double>(to_float(load<T>(block.data[0], f + i)));
        sum += m * m;
      }
    } else {
      for (std::size_t i = 0; i < run; ++i) {
        // Channels are averaged before squaring, so 0.5 on the left and -0.5 on the right
        // contribute zero.
        const double m = mono<T, Planar>(block.data, ch, f + i);
        sum += m * m;
      }
    }
    hop_sum = sum;
    hop_frames += run;
    f += run;
    // A run never passes the hop's end, so testing for equality is enough.
    if (hop_frames == kHopFrames) {
      out.push_back(static_cast<float>(std::sqrt(hop_sum / static_cast<double>(kHopFrames))));
      hop_sum = 0;
      hop_frames = 0;
    }
  }
}

template <class T>
void accumulate_any(const SampleBlock& block, double& hop_sum, std::size_t& hop_frames, std::vector<float>& out) {
  if (block.planar)
    accumulate<T, true>(block, hop_sum, hop_frames, out);
  else
    accumulate<T, false>(block, hop_sum, hop_frames, out);
}

}  // namespace

EnvelopeBuilder::EnvelopeBuilder(std::uint32_t declared_rate) {
  envelope_.sample_rate = declared_rate == 0 ? 44100 : declared_rate;
}

std::expected<void, std::string> EnvelopeBuilder::add(const SampleBlock& block) {
  // Without channels there is no frame to average, and without a rate no time base: either
  // would leave the analysis without an end or with infinite lengths.
  if (block.channels == 0) return std::unexpected(std::string(kChannelsMissing));
  if (block.sample_rate == 0) return std::unexpected(std::string(kSampleRateMissing));
  // Set before the empty-block return, so a block without frames still updates the rate; the
  // latest accepted block decides it.
  envelope_.sample_rate = block.sample_rate;
  if (block.frames == 0) return {};
  switch (block.format) {
    case SampleFormat::U8: accumulate_any<std::uint8_t>(block, hop_sum_, hop_frames_, envelope_.values); break;
    case SampleFormat::S16: accumulate_any<std::int16_t>(block, hop_sum_, hop_frames_, envelope_.values); break;
    case SampleFormat::S32: accumulate_any<std::int32_t>(block, hop_sum_, hop_frames_, envelope_.values); break;
    case SampleFormat::S64: accumulate_any<std::int64_t>(block, hop_sum_, hop_frames_, envelope_.values); break;
    case SampleFormat::F32: accumulate_any<float>(block, hop_sum_, hop_frames_, envelope_.values); break;
    case SampleFormat::F64: accumulate_any<double>(block, hop_sum_, hop_frames_, envelope_.values); break;
  }
  envelope_.decoded_frames += block.frames;
  return {};
}

Envelope EnvelopeBuilder::finish() && {
  if (hop_frames_ > 0) {
    // Divides by the frames actually held, so a short tail is not understated: 100 frames at 0.5
    // still give 0.5.
    envelope_.values.push_back(static_cast<float>(std::sqrt(hop_sum_ / static_cast<double>(hop_frames_))));
    hop_sum_ = 0;
    hop_frames_ = 0;
  }
  return std::move(envelope_);
}

}  // namespace qb::analyzer
