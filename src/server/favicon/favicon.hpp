#pragma once
// The app's icon: one ICO file with PNG images of 16 to 256 pixels, drawn and packed at build
// time by make_favicon.

#include <span>

namespace qb::server {

std::span<const unsigned char> favicon_bytes();

}  // namespace qb::server
