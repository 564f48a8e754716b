/*
 * Reads the text of a QR code in an image file by running the zbarimg command-line tool, and
 * reports a missing tool or failed launch as bracketed text instead of throwing.
 */
#include "quillbeat/test/qr_scan.hpp"

#include <cstdio>

namespace qb::test {

bool have_zbarimg() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (std::filesystem::exists(std::filesystem::path(dir) / "zbarimg")) return true;
  return false;
}

std::string scan_qr_image(const std::filesystem::path& image) {
  if (!have_zbarimg()) return "<zbarimg missing>";
  // Order matters: all symbologies are disabled first, then QR alone is enabled.
  const std::string cmd = "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + image.string() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<popen failed>";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace qb::test
