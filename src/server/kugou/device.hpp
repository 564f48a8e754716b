#pragma once
// Kugou's device identity, kept inside the stored Kugou cookie text.

#include <string>
#include <string_view>

#include "quillbeat/common/service_settings.hpp"

namespace qb::server {

struct KugouDevice {
  std::string guid;
  std::string mid;
  std::string dfid;
};

// The identity of a cookie text; a GUID is drawn fresh when the text has none.
KugouDevice kugou_device(std::string_view cookie_text);
// The trimmed text with every missing device pair appended ("KUGOU_API_GUID", "_MID", "_MAC", "_DEV").
std::string ensure_kugou_device_cookie(std::string_view cookie_text, const ServiceSettings& settings);
// MD5 of the GUID read as a 128-bit big-endian number, in decimal.
std::string kugou_derived_mid(std::string_view guid);

}  // namespace qb::server
