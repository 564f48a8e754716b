#pragma once
// Reads QR codes back with zbarimg (Debian package zbar-tools), for the QR image tests.

#include <filesystem>
#include <string>

namespace qb::test {

bool have_zbarimg();

// The raw symbol data zbarimg reads from the image file, without its line end;
// "<zbarimg missing>" or "<popen failed>" when it cannot run.
std::string scan_qr_image(const std::filesystem::path& image);

}  // namespace qb::test
