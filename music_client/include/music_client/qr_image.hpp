#pragma once
// QR codes for the login screens: one module matrix, drawn as a PNG (and as a data URL of it)
// or as SVG, so both pictures always show the same symbol.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qb::music::qr {

// The symbol's modules, row by row; true is dark. Quiet zone not included.
struct QrMatrix {
  int size = 0;  // modules a side (21 for version 1, 4 more per version)
  std::vector<std::uint8_t> modules;

  bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y) * size + x] != 0; }
};

inline constexpr int kModulePixels = 8;
inline constexpr int kQuietZoneModules = 4;

// Error-correction level M, the smallest normal symbol version (1 to 40) that holds the bytes.
std::expected<QrMatrix, std::string> encode_qr(std::string_view text);

// 8-bit greyscale PNG: `module_pixels` square per module, a quiet zone of `quiet_modules` on
// every side, dark 0 and light 255. (size + 2 * quiet) * module_pixels pixels a side.
std::expected<std::string, std::string> render_png(const QrMatrix& matrix, int module_pixels = kModulePixels,
                                                   int quiet_modules = kQuietZoneModules);
// The same picture as SVG, in pixel units (`module_pixels` per module).
std::string render_svg(const QrMatrix& matrix, int module_pixels = kModulePixels,
                       int quiet_modules = kQuietZoneModules);

// "data:image/png;base64," and the PNG of the text's QR code.
std::expected<std::string, std::string> png_data_url(std::string_view text);

}  // namespace qb::music::qr
