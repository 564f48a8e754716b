// Decoding through FFmpeg: a custom in-memory reader, the default audio track, every packet
// decoded and reduced to the envelope as it comes. Decoded audio is never kept.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cstdio>
#include <memory>

#include "quillbeat/analyzer/analyzer.hpp"

namespace qb::analyzer {

namespace {

constexpr int kReadAhead = 65536;

std::string describe(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  if (av_strerror(code, buf, sizeof buf) < 0) std::snprintf(buf, sizeof buf, "decoder error %d", code);
  return buf;
}

struct Reader {
  const AudioBytes* bytes;
  std::uint64_t pos = 0;
};

int read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* r = static_cast<Reader*>(opaque);
  if (size <= 0) return 0;
  const std::size_t n = r->bytes->read_at(r->pos, std::span<std::uint8_t>(buf, static_cast<std::size_t>(size)));
  if (n == 0) return AVERROR_EOF;
  r->pos += n;
  return static_cast<int>(n);
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto* r = static_cast<Reader*>(opaque);
  const auto size = static_cast<std::int64_t>(r->bytes->size());
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return size;
  std::int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<std::int64_t>(r->pos) + offset; break;
    case SEEK_END: target = size + offset; break;
    default: return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  r->pos = static_cast<std::uint64_t>(target);
  return target;
}

// The file is untrusted: a playlist-like container must not make the demuxer open other
// files or addresses.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    if (!io) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

bool sample_format_of(int format, SampleFormat& out, bool& planar) {
  switch (static_cast<AVSampleFormat>(format)) {
    case AV_SAMPLE_FMT_U8: out = SampleFormat::U8; planar = false; return true;
    case AV_SAMPLE_FMT_S16: out = SampleFormat::S16; planar = false; return true;
    case AV_SAMPLE_FMT_S32: out = SampleFormat::S32; planar = false; return true;
    case AV_SAMPLE_FMT_S64: out = SampleFormat::S64; planar = false; return true;
    case AV_SAMPLE_FMT_FLT: out = SampleFormat::F32; planar = false; return true;
    case AV_SAMPLE_FMT_DBL: out = SampleFormat::F64; planar = false; return true;
    case AV_SAMPLE_FMT_U8P: out = SampleFormat::U8; planar = true; return true;
    case AV_SAMPLE_FMT_S16P: out = SampleFormat::S16; planar = true; return true;
    case AV_SAMPLE_FMT_S32P: out = SampleFormat::S32; planar = true; return true;
    case AV_SAMPLE_FMT_S64P: out = SampleFormat::S64; planar = true; return true;
    case AV_SAMPLE_FMT_FLTP: out = SampleFormat::F32; planar = true; return true;
    case AV_SAMPLE_FMT_DBLP: out = SampleFormat::F64; planar = true; return true;
    default: return false;
  }
}

std::expected<void, std::string> take_frame(const AVFrame* frame, EnvelopeBuilder& builder) {
  SampleBlock block;
  if (!sample_format_of(frame->format, block.format, block.planar))
    return std::unexpected(describe(AVERROR_PATCHWELCOME));
  block.channels = frame->ch_layout.nb_channels > 0 ? static_cast<unsigned>(frame->ch_layout.nb_channels) : 0;
  block.frames = frame->nb_samples > 0 ? static_cast<std::size_t>(frame->nb_samples) : 0;
  block.sample_rate = frame->sample_rate > 0 ? static_cast<std::uint32_t>(frame->sample_rate) : 0;
  block.data = reinterpret_cast<const void* const*>(frame->extended_data);
  if (block.planar && block.channels > 0 && block.frames > 0) {
    for (unsigned c = 0; c < block.channels; ++c)
      if (!frame->extended_data[c]) return std::unexpected(describe(AVERROR_INVALIDDATA));
  }
  return builder.add(block);
}

enum class Drain { More, Done };

// Pulls every frame the decoder has ready. A frame that fails as malformed data drops the
// rest of its packet; decoding goes on with the next one.
std::expected<Drain, std::string> receive_all(AVCodecContext* dec, AVFrame* frame, EnvelopeBuilder& builder) {
  int bad_in_a_row = 0;
  for (;;) {
    int r = avcodec_receive_frame(dec, frame);
    if (r == AVERROR(EAGAIN)) return Drain::More;
    if (r == AVERROR_EOF) return Drain::Done;
    if (r == AVERROR_INVALIDDATA) {
      // While draining, a decoder that keeps failing must not hold the loop forever.
      if (++bad_in_a_row > 64) return Drain::Done;
      continue;
    }
    if (r < 0) return std::unexpected(describe(r));
    bad_in_a_row = 0;
    auto taken = take_frame(frame, builder);
    av_frame_unref(frame);
    if (!taken) return std::unexpected(taken.error());
  }
}

}  // namespace

std::expected<Envelope, std::string> decode_envelope(const AudioBytes& bytes) {
  Reader reader{&bytes};
  auto* io_buffer = static_cast<unsigned char*>(av_malloc(kReadAhead));
  if (!io_buffer) return std::unexpected(describe(AVERROR(ENOMEM)));
  std::unique_ptr<AVIOContext, IoDeleter> io(
      avio_alloc_context(io_buffer, kReadAhead, 0, &reader, &read_packet, nullptr, &seek));
  if (!io) {
    av_free(io_buffer);
    return std::unexpected(describe(AVERROR(ENOMEM)));
  }

  AVFormatContext* raw_format = avformat_alloc_context();
  if (!raw_format) return std::unexpected(describe(AVERROR(ENOMEM)));
  raw_format->pb = io.get();
  raw_format->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw_format->io_open = &refuse_nested_open;
  raw_format->protocol_whitelist = av_strdup("none");
  // On failure avformat_open_input frees the context (but not our reader).
  int r = avformat_open_input(&raw_format, nullptr, nullptr, nullptr);
  if (r < 0) return std::unexpected(describe(r));
  std::unique_ptr<AVFormatContext, FormatDeleter> format(raw_format);
  // Fills in parameters some containers leave open; packets it reads are handed out again.
  (void)avformat_find_stream_info(format.get(), nullptr);

  const int track = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (track < 0) return std::unexpected(std::string(kTrackMissing));
  const AVCodecParameters* params = format->streams[track]->codecpar;

  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  if (!codec) return std::unexpected(describe(AVERROR_DECODER_NOT_FOUND));
  std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
  if (!dec) return std::unexpected(describe(AVERROR(ENOMEM)));
  if ((r = avcodec_parameters_to_context(dec.get(), params)) < 0) return std::unexpected(describe(r));
  dec->pkt_timebase = format->streams[track]->time_base;
  // No gapless trimming: the encoder's leading delay and trailing fill count like any frames.
  dec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  dec->thread_count = 1;
  if ((r = avcodec_open2(dec.get(), codec, nullptr)) < 0) return std::unexpected(describe(r));

  EnvelopeBuilder builder(params->sample_rate > 0 ? static_cast<std::uint32_t>(params->sample_rate) : 44100);
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return std::unexpected(describe(AVERROR(ENOMEM)));

  for (;;) {
    r = av_read_frame(format.get(), packet.get());
    // The end of the data is reported as an input/output error; what was decoded stands.
    if (r == AVERROR_EOF || r == AVERROR(EIO)) break;
    if (r < 0) return std::unexpected(describe(r));
    if (packet->stream_index != track) {
      av_packet_unref(packet.get());
      continue;
    }
    r = avcodec_send_packet(dec.get(), packet.get());
    if (r == AVERROR(EAGAIN)) {
      // The decoder is full: take its frames, then hand the packet over again.
      auto drained = receive_all(dec.get(), frame.get(), builder);
      if (!drained) return std::unexpected(drained.error());
      r = avcodec_send_packet(dec.get(), packet.get());
    }
    av_packet_unref(packet.get());
    if (r == AVERROR_INVALIDDATA) continue;
    if (r < 0) return std::unexpected(describe(r));
    auto drained = receive_all(dec.get(), frame.get(), builder);
    if (!drained) return std::unexpected(drained.error());
  }
  // Frames the decoder still holds.
  r = avcodec_send_packet(dec.get(), nullptr);
  if (r >= 0) {
    auto drained = receive_all(dec.get(), frame.get(), builder);
    if (!drained) return std::unexpected(drained.error());
  }
  return std::move(builder).finish();
}

std::expected<BeatMap, std::string> analyze(AudioBytes bytes, double fallback_duration) {
  auto envelope = decode_envelope(bytes);
  // The encoded file is not needed any more while the map is built.
  bytes = AudioBytes();
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  return build_map(envelope->values, envelope->sample_rate, envelope->decoded_frames, envelope->hop_seconds(),
                   envelope->duration(fallback_duration));
}

}  // namespace qb::analyzer
