// Build-time tool: draws Quillbeat's icon (a quill over a beat line on a violet-to-coral
// tile) at 16, 24, 32, 48, 64, 128 and 256 pixels, packs the PNG images into one ICO file
// and writes it as a C++ byte array for the server to embed.
//
//   make_favicon OUT.ico OUT.cpp [TARGET_SIZE]
//
// With TARGET_SIZE the largest image carries a PNG comment that pads the file to exactly
// that many bytes (the size the favicon route is known by).

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Color {
  double r, g, b, a;
};

struct Vec {
  double x, y;
};

double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

// Distance from p to the segment ab.
double segment_distance(Vec p, Vec a, Vec b) {
  Vec pa{p.x - a.x, p.y - a.y}, ba{b.x - a.x, b.y - a.y};
  double h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
  return std::hypot(pa.x - ba.x * h, pa.y - ba.y * h);
}

bool in_rounded_square(Vec p, double half, double radius) {
  double qx = std::abs(p.x) - (half - radius), qy = std::abs(p.y) - (half - radius);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) <= radius;
}

// The quill: a leaf-shaped vane along the axis from the nib up and to the right.
const Vec kNib{-0.42, 0.40};
const Vec kTop{0.50, -0.55};

bool in_vane(Vec p) {
  Vec axis{kTop.x - kNib.x, kTop.y - kNib.y};
  double len = std::hypot(axis.x, axis.y);
  Vec u{axis.x / len, axis.y / len};
  Vec d{p.x - kNib.x, p.y - kNib.y};
  double t = dot(d, u) / len;                  // 0 at the nib, 1 at the top
  double side = d.x * u.y - d.y * u.x;         // signed distance across the axis
  if (t < 0.22 || t > 1.0) return false;
  double s = (t - 0.22) / 0.78;
  double width = 0.23 * std::sin(std::acos(0.0) * 2 * std::pow(s, 0.8)) * (side > 0 ? 1.0 : 0.75);
  return std::abs(side) <= width;
}

bool on_shaft(Vec p, double stroke) { return segment_distance(p, kNib, {kTop.x * 0.93, kTop.y * 0.93}) <= stroke; }

// The beat: a flat line with one sharp pulse, drawn under the nib.
bool on_beat(Vec p, double stroke) {
  static const Vec pts[] = {{-0.78, 0.52}, {-0.30, 0.52}, {-0.16, 0.30}, {0.0, 0.74},
                            {0.14, 0.40}, {0.24, 0.52}, {0.78, 0.52}};
  for (std::size_t i = 0; i + 1 < std::size(pts); ++i)
    if (segment_distance(p, pts[i], pts[i + 1]) <= stroke) return true;
  return false;
}

Color sample(Vec p, int size) {
  if (!in_rounded_square(p, 0.96, 0.26)) return {0, 0, 0, 0};
  // Small icons get thicker strokes so the lines survive.
  const double stroke = std::max(0.045, 1.1 / size);
  if (on_beat(p, stroke) || on_shaft(p, stroke * 0.8)) return {1, 1, 1, 1};
  if (in_vane(p)) {
    const bool vein = segment_distance(p, kNib, kTop) <= stroke * 0.45;
    return vein ? Color{0.86, 0.80, 1.0, 1} : Color{1, 1, 1, 1};
  }
  double t = std::clamp((p.x + p.y + 2.0) / 4.0, 0.0, 1.0);
  return {0.36 + (1.00 - 0.36) * t, 0.18 + (0.42 - 0.18) * t, 0.98 + (0.52 - 0.98) * t, 1};
}

std::vector<std::uint8_t> render(int size) {
  constexpr int kSub = 4;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          Vec p{((x + (sx + 0.5) / kSub) / size) * 2 - 1, ((y + (sy + 0.5) / kSub) / size) * 2 - 1};
          Color c = sample(p, size);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      std::uint8_t* px = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      const double n = kSub * kSub;
      px[3] = static_cast<std::uint8_t>(std::lround(a / n * 255));
      if (a > 0) {
        px[0] = static_cast<std::uint8_t>(std::lround(r / a * 255));
        px[1] = static_cast<std::uint8_t>(std::lround(g / a * 255));
        px[2] = static_cast<std::uint8_t>(std::lround(b / a * 255));
      }
    }
  }
  return rgba;
}

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

std::vector<std::uint8_t> encode_png(int size, const std::vector<std::uint8_t>& rgba, std::size_t comment_bytes) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    std::cerr << "make_favicon: PNG encoding failed\n";
    std::exit(1);
  }
  png_set_write_fn(png, &out, &append_bytes, nullptr);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::string comment;
  png_text text{};
  if (comment_bytes > 0) {
    const std::string motif = "Quillbeat ";
    for (std::size_t i = 0; i < comment_bytes; ++i) comment.push_back(motif[i % motif.size()]);
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = comment.data();
    text.text_length = comment.size();
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  std::vector<png_bytep> rows(size);
  for (int y = 0; y < size; ++y) rows[y] = const_cast<png_bytep>(&rgba[static_cast<std::size_t>(y) * size * 4]);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(v & 0xff);
  out.push_back((v >> 8) & 0xff);
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::vector<std::uint8_t> pack_ico(const std::vector<int>& sizes, const std::vector<std::vector<std::uint8_t>>& pngs) {
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, 1);  // icon
  put16(out, static_cast<unsigned>(sizes.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    out.push_back(sizes[i] >= 256 ? 0 : static_cast<std::uint8_t>(sizes[i]));
    out.push_back(sizes[i] >= 256 ? 0 : static_cast<std::uint8_t>(sizes[i]));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(pngs[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(pngs[i].size());
  }
  for (const auto& png : pngs) out.insert(out.end(), png.begin(), png.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_favicon OUT.ico OUT.cpp [TARGET_SIZE]\n";
    return 2;
  }
  const std::size_t target = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  const std::vector<int> sizes = {16, 24, 32, 48, 64, 128, 256};
  std::vector<std::vector<std::uint8_t>> images, pngs;
  for (int s : sizes) {
    images.push_back(render(s));
    pngs.push_back(encode_png(s, images.back(), 0));
  }
  std::vector<std::uint8_t> ico = pack_ico(sizes, pngs);
  // A tEXt chunk costs 12 bytes of framing plus "Comment" and its NUL before the text.
  constexpr std::size_t kCommentOverhead = 12 + 8;
  if (target > 0 && ico.size() != target) {
    if (target >= ico.size() + kCommentOverhead + 1) {
      pngs.back() = encode_png(sizes.back(), images.back(), target - ico.size() - kCommentOverhead);
      ico = pack_ico(sizes, pngs);
    }
    if (ico.size() != target)
      std::cerr << "make_favicon: warning: icon is " << ico.size() << " bytes, not " << target << "\n";
  }

  std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(ico.data()), ico.size());
  std::ofstream cpp(argv[2]);
  cpp << "// Generated by make_favicon; do not edit.\n#include \"favicon.hpp\"\n\nnamespace qb::server {\nnamespace {\n"
      << "const unsigned char kIcon[" << ico.size() << "] = {";
  for (std::size_t i = 0; i < ico.size(); ++i) cpp << (i % 24 == 0 ? "\n  " : "") << int(ico[i]) << ",";
  cpp << "\n};\n}  // namespace\n\nstd::span<const unsigned char> favicon_bytes() { return kIcon; }\n\n"
      << "}  // namespace qb::server\n";
  return cpp ? 0 : 1;
}
