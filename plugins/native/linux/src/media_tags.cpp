// Tags, duration and cover of an imported audio file, read with libavformat. The cover is
// decoded, cropped to a centred square, scaled to 160 x 160 and written as a JPEG.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "quillbeat/plugin/linux/platform.hpp"
#include "quillbeat/plugin/local_library.hpp"

namespace qb::plugin::linux_platform {

namespace {

// The libav free functions take the address of a pointer and null it. Here that is the operator's
// own parameter, which is enough because unique_ptr does not use the pointer again.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Looks in the container's dictionary first, then through the streams in order, and returns the
// first hit. With flags 0 the whole key must match but case is ignored, so "title" also finds
// "TITLE".
std::optional<std::string> tag(AVFormatContext* fmt, const char* key) {
  if (auto* e = av_dict_get(fmt->metadata, key, nullptr, 0)) return std::string(e->value);
  for (unsigned i = 0; i < fmt->nb_streams; ++i)  // Ogg and FLAC keep their comments per stream
    if (auto* e = av_dict_get(fmt->streams[i]->metadata, key, nullptr, 0)) return std::string(e->value);
  return std::nullopt;
}

// One decoded picture as packed RGB.
struct Rgb {
  int width = 0, height = 0;
  // Rows follow each other without padding, three bytes a pixel, so pixel (x, y) starts at (y *
  // width + x) * 3.
  std::vector<std::uint8_t> pixels;
};

// Opens a decoder for this one packet and converts the first frame it yields. A missing decoder, a
// decoding error or a pixel format not handled below gives nullopt, and the track then simply has
// no cover.
std::optional<Rgb> decode_picture(const AVPacket& packet, AVCodecID id) {
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return std::nullopt;
  std::unique_ptr<AVCodecContext, CodecCloser> ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_open2(ctx.get(), codec, nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
  if (avcodec_send_packet(ctx.get(), &packet) < 0) return std::nullopt;
  // The null packet marks the end of input, so a decoder that holds frames back hands over its
  // only one.
  avcodec_send_packet(ctx.get(), nullptr);
  if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return std::nullopt;
  const int w = frame->width, h = frame->height;
  // Checked before the buffer is allocated: at the limit of 8192 x 8192 the packed copy already
  // takes 201,326,592 bytes.
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return std::nullopt;
  // Convert by hand (no scaler library): the formats covers come in.
  Rgb out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  const auto fmt = static_cast<AVPixelFormat>(frame->format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The output is packed, but the frame's rows may be padded, so the source is addressed by
      // linesize and not by width.
      std::uint8_t* px = &out.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
      if (fmt == AV_PIX_FMT_RGB24) {
        std::copy_n(frame->data[0] + y * frame->linesize[0] + x * 3, 3, px);
      } else if (fmt == AV_PIX_FMT_RGBA) {
        // Steps four bytes but copies three: alpha is dropped, not blended.
        std::copy_n(frame->data[0] + y * frame->linesize[0] + x * 4, 3, px);
      } else if (fmt == AV_PIX_FMT_GRAY8) {
        std::fill_n(px, 3, frame->data[0][y * frame->linesize[0] + x]);
      } else if (fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ422P ||
                 fmt == AV_PIX_FMT_YUV422P || fmt == AV_PIX_FMT_YUVJ444P || fmt == AV_PIX_FMT_YUV444P) {
        // h2 and v2 say whether chroma has half the columns and half the rows. Pixel (5, 3) reads
        // chroma sample (2, 1) in 4:2:0, (2, 3) in 4:2:2 and (5, 3) in 4:4:4.
        const bool h2 = fmt != AV_PIX_FMT_YUVJ444P && fmt != AV_PIX_FMT_YUV444P;
        const bool v2 = fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUV420P;
        const double Y = frame->data[0][y * frame->linesize[0] + x];
        const double U = frame->data[1][(v2 ? y / 2 : y) * frame->linesize[1] + (h2 ? x / 2 : x)] - 128.0;
        const double V = frame->data[2][(v2 ? y / 2 : y) * frame->linesize[2] + (h2 ? x / 2 : x)] - 128.0;
        auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
        // The JPEG (full-range BT.601) conversion, with U and V already centred on zero. Results
        // can leave the byte range, so they are clamped: Y = 200 and V = 100 give 340.2 for red,
        // stored as 255.
        px[0] = clamp(Y + 1.402 * V);
        px[1] = clamp(Y - 0.344136 * U - 0.714136 * V);
        px[2] = clamp(Y + 1.772 * U);
      } else {
        // The format is the same for the whole frame, so an unhandled one leaves at the first
        // pixel.
        return std::nullopt;
      }
    }
  return out;
}

// The 160 x 160 square: the picture drawn at the crop rectangle, sampled by nearest pixel.
std::vector<std::uint8_t> square(const Rgb& in) {
  const CoverDraw d = cover_draw_rect(in.width, in.height);
  std::vector<std::uint8_t> out(160 * 160 * 3);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) {
      // Works backwards from the centre of an output pixel to a source column. If a 320 x 160
      // picture is drawn at x = -80 with width 320, output column 0 gives 80.5, so 80, and column
      // 159 gives 239: the middle 160 columns. The clamp keeps rounding at the edges inside the
      // picture.
      const int sx = std::clamp(static_cast<int>((x + 0.5 - d.x) / d.width * in.width), 0, in.width - 1);
      const int sy = std::clamp(static_cast<int>((y + 0.5 - d.y) / d.height * in.height), 0, in.height - 1);
      std::copy_n(&in.pixels[(static_cast<std::size_t>(sy) * in.width + sx) * 3], 3, &out[(y * 160 + x) * 3]);
    }
  return out;
}

// Expects exactly the 160 x 160 packed RGB that square() returns; the sizes are fixed here and the
// length of the input is not checked.
std::optional<std::string> encode_jpeg(const std::vector<std::uint8_t>& rgb) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return std::nullopt;
  std::unique_ptr<AVCodecContext, CodecCloser> ctx(avcodec_alloc_context3(codec));
  ctx->width = 160;
  ctx->height = 160;
  // Without chroma subsampling the loop below can write one sample to all three planes for each
  // pixel.
  ctx->pix_fmt = AV_PIX_FMT_YUVJ444P;
  // A single picture has no timing, but the encoder does not open without a time base.
  ctx->time_base = AVRational{1, 25};
  // The flag selects a constant quantiser, taken from global_quality in lambda units; the frame's
  // own quality is set to the same value below.
  ctx->flags |= AV_CODEC_FLAG_QSCALE;
  ctx->global_quality = FF_QP2LAMBDA * 4;  // about quality 0.72
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
  frame->format = ctx->pix_fmt;
  frame->width = 160;
  frame->height = 160;
  frame->quality = ctx->global_quality;
  // Format and size must be set before this call, which derives the planes from them. Rows may
  // come out wider than 160 bytes, hence linesize in the loop.
  if (av_frame_get_buffer(frame.get(), 0) < 0) return std::nullopt;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) {
      const double r = rgb[(y * 160 + x) * 3], g = rgb[(y * 160 + x) * 3 + 1], b = rgb[(y * 160 + x) * 3 + 2];
      auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
      // The inverse of the conversion in decode_picture, rounded to nearest. Pure red (255, 0, 0)
      // gives Y 76, U 85 and V 255.5, which rounds to 256 and is clamped to 255.
      frame->data[0][y * frame->linesize[0] + x] = clamp(0.299 * r + 0.587 * g + 0.114 * b);
      frame->data[1][y * frame->linesize[1] + x] = clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
      frame->data[2][y * frame->linesize[2] + x] = clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
    }
  std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
  if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || avcodec_receive_packet(ctx.get(), packet.get()) < 0)
    return std::nullopt;
  // The JPEG is binary and may contain zero bytes, so the string is built from pointer and size.
  return std::string(reinterpret_cast<const char*>(packet->data), packet->size);
}

}  // namespace

// Never reports an error: a file that cannot be opened gives default tags, and a field that is not
// found stays unset.
MediaTags read_media_tags(const std::filesystem::path& file) {
  MediaTags tags;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return tags;
  // Ownership starts only after a successful open, because avformat_open_input frees the context
  // itself when it fails.
  std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
  // The result is ignored on purpose of keeping what the header already gave; a successful probe
  // can add stream details and a duration.
  avformat_find_stream_info(fmt.get(), nullptr);
  tags.title = tag(fmt.get(), "title");
  tags.artist = tag(fmt.get(), "artist");
  tags.album = tag(fmt.get(), "album");
  // The duration is in units of AV_TIME_BASE, a millionth of a second: 215,500,000 becomes 215.5.
  // Unknown or non-positive values leave the field unset.
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
    tags.duration = static_cast<double>(fmt->duration) / AV_TIME_BASE;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* s = fmt->streams[i];
    if (!(s->disposition & AV_DISPOSITION_ATTACHED_PIC) || s->attached_pic.size <= 0) continue;
    if (auto picture = decode_picture(s->attached_pic, s->codecpar->codec_id)) tags.cover_jpeg = encode_jpeg(square(*picture));
    // Only the first attached picture with data is tried. If it fails to decode or encode, later
    // ones are not looked at and the cover stays unset.
    break;
  }
  return tags;
}

}  // namespace qb::plugin::linux_platform
