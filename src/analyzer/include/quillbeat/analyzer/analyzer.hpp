#pragma once
// The offline audio analyser: decodes one whole encoded file held in memory into an energy
// envelope and builds the beat map of the podcast DJ mode from it. No FFmpeg type crosses
// this header, so callers do not need the FFmpeg headers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::analyzer {

// The encoded file, owned by the analysis. Bytes that arrive piece by piece (a pipe, a
// download) are kept in fixed-size blocks, so the file is never copied into one growing
// buffer and the memory held stays close to the file's size.
class AudioBytes {
 public:
  static constexpr std::size_t kBlockSize = 1u << 20;

  AudioBytes() = default;
  explicit AudioBytes(std::string bytes);  // taken over whole, as one block

  void append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Copies up to out.size() bytes starting at `offset`; answers the count (0 at the end).
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  std::vector<std::string> blocks_;
  std::vector<std::uint64_t> starts_;  // offset of each block's first byte
  std::uint64_t size_ = 0;
  bool last_is_growable_ = false;
};

inline constexpr std::size_t kHopFrames = 1024;

// One root-mean-square value per hop of 1024 sample frames of the mono signal; the last
// value may cover fewer frames.
struct Envelope {
  std::vector<float> values;
  std::uint32_t sample_rate = 44100;  // the rate of the last decoded buffer
  std::uint64_t decoded_frames = 0;

  double hop_seconds() const { return static_cast<double>(kHopFrames) / sample_rate; }
  // The decoded length, or the fallback when nothing was decoded.
  double duration(double fallback) const {
    return decoded_frames == 0 ? fallback : static_cast<double>(decoded_frames) / sample_rate;
  }
};

// A decoded buffer as the decoder hands it over, before any conversion.
enum class SampleFormat { U8, S16, S32, S64, F32, F64 };

struct SampleBlock {
  SampleFormat format = SampleFormat::F32;
  bool planar = false;
  unsigned channels = 0;
  std::size_t frames = 0;
  std::uint32_t sample_rate = 0;
  // Planar: one pointer per channel. Interleaved: data[0] holds every sample.
  const void* const* data = nullptr;
};

// Reduces decoded buffers to the envelope: each frame's samples, converted to 32-bit float
// as the decoder's standard conversion does and widened to double, are averaged into one
// mono value (an average never clips); hops run on across buffer boundaries.
class EnvelopeBuilder {
 public:
  explicit EnvelopeBuilder(std::uint32_t declared_rate);
  // Fails on a buffer without channels or without a sample rate.
  std::expected<void, std::string> add(const SampleBlock& block);
  Envelope finish() &&;

 private:
  Envelope envelope_;
  double hop_sum_ = 0;
  std::size_t hop_frames_ = 0;
};

// The analyser's own failure texts; every other failure text is the decoder's description.
inline constexpr std::string_view kTrackMissing = "AUDIO_TRACK_MISSING";
inline constexpr std::string_view kChannelsMissing = "AUDIO_CHANNELS_MISSING";
inline constexpr std::string_view kSampleRateMissing = "AUDIO_SAMPLE_RATE_MISSING";

// Decodes the default audio track of the file to its envelope.
std::expected<Envelope, std::string> decode_envelope(const AudioBytes& bytes);

// The beat map in its object form. Beats lie on one grid; everything else the JSON carries
// per beat follows from the beat's index, time and strength.
struct BeatMap {
  bool empty = true;  // fewer than 20 envelope values: the empty map
  double duration = 0;
  std::int64_t analyzed_at = 0;  // ms since 1970
  // Full maps only.
  double grid_step = 0;
  double hop_seconds = 0;
  std::uint64_t candidates = 0;
  std::uint64_t decoded_samples = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t frames = 0;  // envelope values
  std::vector<double> times;
  std::vector<float> strengths;
};

BeatMap build_map(std::span<const float> envelope, std::uint32_t sample_rate, std::uint64_t decoded_frames,
                  double hop_seconds, double duration);

// Decodes the file and builds its map. The fallback duration counts only when nothing at all
// could be decoded.
std::expected<BeatMap, std::string> analyze(AudioBytes bytes, double fallback_duration);

// The map's JSON text, members in key order, written piece by piece (each piece at most
// about 64 KiB) so a long episode's map is never held as one text. Stops and answers false
// as soon as the sink does.
using JsonSink = std::function<bool(std::string_view piece)>;
bool write_json(const BeatMap& map, const JsonSink& sink);
std::string to_json_text(const BeatMap& map);
// The same map as a JSON value (for callers that need one; costly for long episodes).
nlohmann::json to_json(const BeatMap& map);

}  // namespace qb::analyzer
