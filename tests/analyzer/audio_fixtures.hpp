#pragma once
// Audio made by the tests themselves: WAV files from samples, click tracks at known tempi,
// and other containers encoded from them with the ffmpeg command-line tool.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::test::audio {

enum class PcmFormat { S16, F32 };

// A canonical WAV file of interleaved samples.
std::string wav_bytes(std::span<const float> interleaved, unsigned channels, std::uint32_t rate,
                      PcmFormat format = PcmFormat::F32);

// Mono clicks: click k starts at frame k × period and lasts 256 frames (a decaying 1 kHz
// tone). Clicks with k % 4 == accent_phase have full amplitude, the others exactly half.
struct ClickTrack {
  std::uint32_t rate = 44100;
  std::size_t period = 22528;  // 22 hops of 1024 frames
  std::size_t clicks = 40;
  std::size_t total_frames = 22528 * 40 + 500;
  unsigned accent_phase = 2;
};
std::vector<float> click_samples(const ClickTrack& track);

// Encodes WAV bytes with ffmpeg ("-c:a libmp3lame", ...) into a file with the extension;
// answers its bytes. Fails the calling test (and answers empty) when ffmpeg fails.
std::string encode(std::string_view wav, const std::vector<std::string>& args, std::string_view extension);

// Runs ffmpeg with the arguments (after "-v error -y") in a temporary folder where the file
// names given are created; answers the bytes of `output`.
std::string ffmpeg_make(const std::vector<std::string>& args, std::string_view output);

}  // namespace qb::test::audio
