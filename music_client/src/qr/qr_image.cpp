/*
 * Encodes text as a QR code and draws it as PNG or SVG. encode_qr yields a square matrix of dark
 * and light modules; both renderers scale it by module_pixels and put a white margin of
 * quiet_modules around it. png_data_url chains encoding, PNG drawing and base64. No state is kept
 * between calls, and failures come back as text.
 */
#include "music_client/qr_image.hpp"

#include <cerrno>
#include <cstring>
#include <memory>

#include <png.h>
#include <qrencode.h>

#include "quillbeat/common/crypto.hpp"

namespace qb::music::qr {

std::expected<QrMatrix, std::string> encode_qr(std::string_view text) {
  // libqrencode reads a C string and picks the segment modes itself.
  if (text.find('\0') != std::string_view::npos) return std::unexpected("text holds a NUL byte");
  // A string_view need not end in NUL, so the text is copied to get a terminated string.
  const std::string input(text);
  // Cleared first, so that the ERANGE test below cannot pick up a value left by an earlier call.
  errno = 0;
  // Version 0 lets the library choose the smallest symbol that fits at error correction level M,
  // and the final 1 keeps letter case. The unique_ptr frees the code on every return path.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) {
    if (errno == ERANGE) return std::unexpected("text of " + std::to_string(text.size()) + " bytes does not fit a QR code");
    return std::unexpected(std::string("QR encoding failed: ") + std::strerror(errno));
  }
  QrMatrix m;
  m.size = code->width;
  m.modules.resize(static_cast<std::size_t>(m.size) * m.size);
  // libqrencode keeps the colour in the lowest bit and uses the others to mark what the module is
  // for, so they are masked off.
  for (std::size_t i = 0; i < m.modules.size(); ++i) m.modules[i] = code->data[i] & 0x01;
  return m;
}

std::expected<std::string, std::string> render_png(const QrMatrix& matrix, int module_pixels, int quiet_modules) {
  // The drawing loops index by size alone, so the module count has to be exactly size * size
  // before they start.
  if (matrix.size <= 0 || module_pixels <= 0 || quiet_modules < 0 ||
      matrix.modules.size() != static_cast<std::size_t>(matrix.size) * matrix.size)
    return std::unexpected("invalid QR matrix");
  // 21 modules with a margin of 4 and 8 pixels per module give (21 + 8) * 8 = 232 pixels a side.
  const int side = (matrix.size + 2 * quiet_modules) * module_pixels;
  // One grey byte per pixel, white to begin with, so the margin and light modules need no drawing.
  std::vector<png_byte> pixels(static_cast<std::size_t>(side) * side, 255);
  for (int y = 0; y < matrix.size; ++y)
    for (int x = 0; x < matrix.size; ++x) {
      if (!matrix.dark(x, y)) continue;
      for (int dy = 0; dy < module_pixels; ++dy) {
        // In the 232-pixel example, module (0, 0) begins at row 32, byte 32 * 232 = 7424, and 32
        // pixels further in, at 7456.
        const std::size_t row = static_cast<std::size_t>((y + quiet_modules) * module_pixels + dy) * side;
        std::memset(&pixels[row + static_cast<std::size_t>((x + quiet_modules) * module_pixels)], 0,
                    static_cast<std::size_t>(module_pixels));
      }
    }

  png_image image;
  // libpng's simplified API requires the structure to be zeroed and its version set before the
  // first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // With a null buffer this call only works out the size; the second call writes. The message is
  // copied before png_image_free in both error paths.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), side, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected("PNG encoding failed: " + why);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), side, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected("PNG encoding failed: " + why);
  }
  // The write stores the number of bytes really used in size, so the string is trimmed to it.
  out.resize(size);
  return out;
}

std::string render_svg(const QrMatrix& matrix, int module_pixels, int quiet_modules) {
  // Drawn in pixel units: some SVG renderers (ImageMagick's among them) blur a viewBox scaled
  // up from one unit per module.
  const int pixels = (matrix.size + 2 * quiet_modules) * module_pixels;
  const std::string unit = std::to_string(module_pixels);
  std::string path;
  for (int y = 0; y < matrix.size; ++y) {
    for (int x = 0; x < matrix.size;) {
      if (!matrix.dark(x, y)) {
        ++x;
        continue;
      }
      // Neighbouring dark modules in a row become one rectangle, which shortens the path. Three of
      // them from x = 2, y = 0, at 8 pixels and a margin of 4, give "M48,32h24v8h-24z".
      int run = 1;
      while (x + run < matrix.size && matrix.dark(x + run, y)) ++run;
      const std::string width = std::to_string(run * module_pixels);
      path += "M" + std::to_string((x + quiet_modules) * module_pixels) + "," +
              std::to_string((y + quiet_modules) * module_pixels) + "h" + width + "v" + unit + "h-" + width + "z";
      x += run;
    }
  }
  const std::string p = std::to_string(pixels);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + p + "\" height=\"" + p +
         "\" viewBox=\"0 0 " + p + " " + p + "\" shape-rendering=\"crispEdges\">"
         "<rect width=\"" + p + "\" height=\"" + p + "\" fill=\"#ffffff\"/>"
         "<path fill=\"#000000\" d=\"" + path + "\"/></svg>\n";
}

std::expected<std::string, std::string> png_data_url(std::string_view text) {
  auto matrix = encode_qr(text);
  if (!matrix) return std::unexpected(matrix.error());
  auto png = render_png(*matrix);
  if (!png) return std::unexpected(png.error());
  return "data:image/png;base64," + crypto::base64_encode(*png);
}

}  // namespace qb::music::qr
