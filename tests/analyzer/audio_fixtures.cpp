/*
 * Builds audio in memory and, where another container or codec is needed, runs the ffmpeg command
 * line in a temporary folder and reads the result back. Samples from the click generator can go
 * through the WAV writer and then the encoder, each step handing over plain bytes or floats. Both
 * ffmpeg helpers need the program on the PATH and a POSIX shell.
 */
#include "audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "quillbeat/test/temp_dir.hpp"

namespace qb::test::audio {

namespace {

// Low byte first, as RIFF requires, whatever the byte order of the host.
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and reopens it, turning a'b into 'a'\''b'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

std::string wav_bytes(std::span<const float> interleaved, unsigned channels, std::uint32_t rate, PcmFormat format) {
  const unsigned bytes_per_sample = format == PcmFormat::F32 ? 4 : 2;
  const std::uint32_t data_size = static_cast<std::uint32_t>(interleaved.size() * bytes_per_sample);
  std::string out;
  out += "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the fmt chunk and 8
  // for the data header make 36.
  put_u32(out, 36 + data_size);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, format == PcmFormat::F32 ? 3 : 1);
  put_u16(out, static_cast<std::uint16_t>(channels));
  put_u32(out, rate);
  put_u32(out, rate * channels * bytes_per_sample);
  put_u16(out, static_cast<std::uint16_t>(channels * bytes_per_sample));
  put_u16(out, static_cast<std::uint16_t>(bytes_per_sample * 8));
  out += "data";
  put_u32(out, data_size);
  out.reserve(out.size() + data_size);
  for (float v : interleaved) {
    if (format == PcmFormat::F32) {
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      put_u32(out, bits);
    } else {
      // Without the clamp, a sample beyond full scale would not fit 16 bits. Scaling by 32767
      // keeps both ends symmetric: -1.0 gives -32767, and 0.5 gives 16383.5, rounded to 16384.
      const float clamped = std::fmax(-1.0f, std::fmin(1.0f, v));
      put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clamped * 32767.0f))));
    }
  }
  return out;
}

std::vector<float> click_samples(const ClickTrack& track) {
  std::vector<float> out(track.total_frames, 0.0f);
  for (std::size_t k = 0; k < track.clicks; ++k) {
    const float amplitude = k % 4 == track.accent_phase ? 1.0f : 0.5f;
    const std::size_t start = k * track.period;
    // The second condition cuts a click short at the end of the track, and drops one that would
    // start past it.
    for (std::size_t i = 0; i < 256 && start + i < out.size(); ++i) {
      const float v = static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / track.rate) *
                                         (1.0 - static_cast<double>(i) / 256.0));
      out[start + i] = amplitude * v;  // halving is exact
    }
  }
  return out;
}

std::string ffmpeg_make(const std::vector<std::string>& args, std::string_view output) {
  TempDir dir;
  std::string command = "cd " + quote(dir.path().string()) + " && ffmpeg -nostdin -v error -y";
  for (const auto& a : args) command += " " + quote(a);
  command += " " + quote(std::string(output));
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "ffmpeg failed: " << command;
    return {};
  }
  return read_file(dir / output);
}

std::string encode(std::string_view wav, const std::vector<std::string>& args, std::string_view extension) {
  TempDir dir;
  dir.write("in.wav", wav);
  const std::string out = "out." + std::string(extension);
  std::string command = "ffmpeg -nostdin -v error -y -i " + quote((dir / "in.wav").string());
  for (const auto& a : args) command += " " + quote(a);
  command += " " + quote((dir / out).string());
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "ffmpeg failed: " << command;
    return {};
  }
  return read_file(dir / out);
}

}  // namespace qb::test::audio
