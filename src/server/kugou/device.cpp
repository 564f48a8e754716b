/*
 * Derives the device identity sent with Kugou requests from the stored cookie text. kugou_device
 * reads guid, mid and dfid and fills gaps in its result only, while ensure_kugou_device_cookie
 * runs it and writes the missing pairs into the text it returns. Until that text is stored, a
 * cookie without a GUID yields a new random one on each read.
 */
#include "kugou/device.hpp"

#include <algorithm>

#include "core/cookie_map.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

std::string kugou_derived_mid(std::string_view guid) {
  const std::string digest = crypto::md5(guid);
  // Long division of the 16-byte big-endian number by 10.
  std::string bytes = digest;
  // Each pass divides the whole number by 10 in place and leaves its last decimal digit in rem, so
  // digits arrive lowest first and are reversed at the end. Bytes 01 00 (256) become 00 19 (25)
  // with remainder 6.
  std::string digits;
  auto is_zero = [&] { return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; }); };
  while (!is_zero()) {
    unsigned rem = 0;
    for (char& c : bytes) {
      // rem is at most 9, so cur is at most 9 * 256 + 255 = 2559 and the quotient at most 255,
      // which fits the byte.
      unsigned cur = rem * 256 + static_cast<unsigned char>(c);
      c = static_cast<char>(cur / 10);
      rem = cur % 10;
    }
    digits.push_back(static_cast<char>('0' + rem));
  }
  if (digits.empty()) digits = "0";
  std::reverse(digits.begin(), digits.end());
  return digits;
}

KugouDevice kugou_device(std::string_view cookie_text) {
  const auto map = parse_cookie_map(cookie_text);
  auto present = [&](std::string_view name) { return map.find(name) != map.end(); };
  auto value = [&](std::string_view name) -> const std::string& { return map.find(name)->second; };

  KugouDevice d;
  d.guid = present("KUGOU_API_GUID") && !value("KUGOU_API_GUID").empty() ? value("KUGOU_API_GUID") : crypto::random_uuid_v4();
  if (present("KUGOU_API_MID")) {
    d.mid = !value("KUGOU_API_MID").empty() ? value("KUGOU_API_MID") : kugou_derived_mid(d.guid);
  } else if (present("kg_mid")) {
    d.mid = !value("kg_mid").empty() ? value("kg_mid") : kugou_derived_mid(d.guid);
  } else {
    d.mid = kugou_derived_mid(d.guid);
  }
  if (present("dfid"))
    d.dfid = value("dfid");
  else if (present("DFID"))
    d.dfid = value("DFID");
  else
    d.dfid = "-";
  return d;
}

std::string ensure_kugou_device_cookie(std::string_view cookie_text, const ServiceSettings& settings) {
  const std::string_view trimmed = text::trim(cookie_text);
  std::string out(trimmed);
  const auto map = parse_cookie_map(trimmed);
  auto non_empty = [&](std::string_view name) {
    auto it = map.find(name);
    return it != map.end() && !it->second.empty();
  };
  const bool has_guid = non_empty("KUGOU_API_GUID");
  // Follows the choice in kugou_device: "kg_mid" counts only when "KUGOU_API_MID" is absent,
  // because an empty "KUGOU_API_MID" leads to the derived mid there.
  const bool has_mid = non_empty("KUGOU_API_MID") || (map.find("KUGOU_API_MID") == map.end() && non_empty("kg_mid"));
  const bool has_mac = non_empty("KUGOU_API_MAC");
  const bool has_dev = non_empty("KUGOU_API_DEV");

  const KugouDevice device = kugou_device(trimmed);
  const std::string digest = crypto::md5_hex(device.guid + settings.text("kugou_device_suffix"));
  auto append = [&](std::string_view name, std::string_view value) {
    if (!out.empty()) out += "; ";
    out.append(name).append("=").append(value);
  };
  if (!has_guid) append("KUGOU_API_GUID", device.guid);
  if (!has_mid) append("KUGOU_API_MID", device.mid);
  // The 32 hex digits are shared out: 0 to 11 here, 12 to 27 for the next pair. Both depend only
  // on the GUID and the suffix setting, so the same GUID gives the same pairs again.
  if (!has_mac) append("KUGOU_API_MAC", digest.substr(0, 12));
  if (!has_dev) append("KUGOU_API_DEV", digest.substr(12, 16));
  return out;
}

}  // namespace qb::server
