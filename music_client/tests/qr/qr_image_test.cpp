/*
 * Encodes texts as QR matrices and checks that the pictures drawn from them show exactly those
 * modules. The matrix from encode_qr is the reference: read_png turns a PNG back into grey pixels
 * and matrix_of_svg rebuilds a matrix from the SVG path, so both can be compared with it. The last
 * test hands both pictures to an external scanner and expects the text back. The comparisons
 * depend on one layout, 8 pixels per module and a border of 4 modules.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <png.h>

#include "music_client/qr_image.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/test/qr_scan.hpp"
#include "quillbeat/test/temp_dir.hpp"

namespace qr = qb::music::qr;

namespace {

// A decoded picture. If the header cannot be read it stays 0 by 0; if only the pixel data fails,
// the size is set but pixels is empty.
struct Grey {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  png_uint_32 format = 0;
};

Grey read_png(const std::string& data) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Grey g;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return g;
  // The begin call has filled in the stored format; it must be saved before the next line
  // overwrites the field to ask for 8-bit grey output.
  g.format = image.format;
  image.format = PNG_FORMAT_GRAY;
  g.width = static_cast<int>(image.width);
  g.height = static_cast<int>(image.height);
  g.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, g.pixels.data(), 0, nullptr)) g.pixels.clear();
  return g;
}

// The dark modules an SVG of ours draws, as a matrix without the quiet zone.
qr::QrMatrix matrix_of_svg(const std::string& svg, int size, int quiet, int unit) {
  qr::QrMatrix m;
  m.size = size;
  m.modules.assign(static_cast<std::size_t>(size) * size, 0);
  // Runs look like "M{x},{y}h{w}v{unit}h-{w}z", all in pixels.
  const std::string path = svg.substr(svg.find(" d=\"") + 4);
  std::size_t pos = 0;
  while ((pos = path.find('M', pos)) != std::string::npos) {
    int x = 0, y = 0, w = 0, v = 0, back = 0;
    // All five numbers must parse, the run must be one module high, and it must go back as far as
    // it went out, or the division into modules below would not hold.
    if (std::sscanf(path.c_str() + pos, "M%d,%dh%dv%dh-%dz", &x, &y, &w, &v, &back) != 5 || v != unit || back != w) {
      ADD_FAILURE() << "unexpected path piece at " << pos;
      break;
    }
    // With unit 8 and quiet 4, "M32,40h16v8h-16z" sets two modules in row 40 / 8 - 4 = 1, starting
    // at column 32 / 8 - 4 = 0.
    for (int i = 0; i < w / unit; ++i)
      m.modules[static_cast<std::size_t>(y / unit - quiet) * size + (x / unit - quiet) + i] = 1;
    // Steps off this M, or find would return it again.
    ++pos;
  }
  return m;
}

const std::string kLoginUrl = "https://music.163.com/login?codekey=6f1a2b3c-4d5e-6f70-8192-a3b4c5d6e7f8";

}  // namespace

TEST(QrImage, PngIsAGreyScaleImageOfTheMatrixWithQuietZone) {
  auto m = qr::encode_qr(kLoginUrl);
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ((m->size - 17) % 4, 0);
  auto png = qr::render_png(*m);
  ASSERT_TRUE(png) << png.error();
  const Grey g = read_png(*png);
  EXPECT_EQ(g.format, static_cast<png_uint_32>(PNG_FORMAT_GRAY));  // 8-bit grey as stored
  const int side = (m->size + 8) * 8;
  ASSERT_EQ(g.width, side);
  ASSERT_EQ(g.height, side);
  ASSERT_EQ(g.pixels.size(), static_cast<std::size_t>(side) * side);
  // Every pixel is the colour of its module; the 4-module border is white.
  int wrong = 0;
  for (int py = 0; py < side; ++py)
    for (int px = 0; px < side; ++px) {
      // Pixels 0 to 31 give -4 to -1, which lies outside the matrix and so must be white; pixel 32
      // is the first of module 0.
      const int mx = px / 8 - 4, my = py / 8 - 4;
      const bool dark = mx >= 0 && my >= 0 && mx < m->size && my < m->size && m->dark(mx, my);
      if (g.pixels[static_cast<std::size_t>(py) * side + px] != (dark ? 0 : 255)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(QrImage, SmallestVersionAtLevelM) {
  // Byte capacities at level M: version 1 holds 14, version 4 holds 62, version 40 holds 2331.
  const struct {
    std::size_t bytes;
    int size;
  } cases[] = {{14, 21}, {15, 25}, {62, 33}, {63, 37}};
  for (const auto& c : cases) {
    // Lower-case letters keep the whole text in byte mode.
    auto m = qr::encode_qr(std::string(c.bytes, 'q'));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->size, c.size) << c.bytes << " bytes";
  }
  auto v4 = qr::render_png(*qr::encode_qr(std::string(62, 'q')));
  ASSERT_TRUE(v4);
  // 62 bytes need 33 modules a side: (33 + 8) * 8 = 328 pixels.
  EXPECT_EQ(read_png(*v4).width, 328);

  auto too_long = qr::encode_qr(std::string(2332, 'q'));
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("does not fit"), std::string::npos) << too_long.error();
  // The explicit length keeps the zero byte in the string; a text containing one is refused.
  EXPECT_FALSE(qr::encode_qr(std::string("a\0b", 3)));
}

TEST(QrImage, DataUrlCarriesThePngInStandardBase64) {
  auto url = qr::png_data_url(kLoginUrl);
  ASSERT_TRUE(url) << url.error();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url->starts_with(prefix));
  auto png = qb::crypto::base64_decode(url->substr(prefix.size()));
  ASSERT_TRUE(png);
  EXPECT_EQ(*png, *qr::render_png(*qr::encode_qr(kLoginUrl)));
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
}

TEST(QrImage, SvgDrawsTheSameModulesAsThePng) {
  auto m = qr::encode_qr(kLoginUrl);
  ASSERT_TRUE(m);
  const std::string svg = qr::render_svg(*m);
  const int side = (m->size + 8) * 8;
  EXPECT_NE(svg.find("width=\"" + std::to_string(side) + "\""), std::string::npos);
  EXPECT_NE(svg.find("viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) + "\""), std::string::npos);
  EXPECT_EQ(matrix_of_svg(svg, m->size, 4, 8).modules, m->modules);
}

TEST(QrImage, ZbarReadsBothPicturesBack) {
  if (!qb::test::have_zbarimg()) GTEST_SKIP() << "zbarimg is not installed (Debian package zbar-tools)";
  qb::test::TempDir dir;
  const std::string texts[] = {kLoginUrl, "https://y.qq.com/?id=0123456789&x=A%20B", "短 UTF-8 文本"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto m = qr::encode_qr(text);
    ASSERT_TRUE(m) << m.error();
    dir.write("code.png", *qr::render_png(*m));
    dir.write("code.svg", qr::render_svg(*m));
    EXPECT_EQ(qb::test::scan_qr_image(dir / "code.png"), text);
    EXPECT_EQ(qb::test::scan_qr_image(dir / "code.svg"), text);
  }
}
