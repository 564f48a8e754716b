/*
 * Produces what a QR login needs at each stage: the text to encode, its picture as a data URL, a
 * character test for keys, and the cookie of a finished login. A key is appended to the address
 * unescaped, and the characters is_kugou_qr_key accepts need no escaping there.
 */
#include "kugou/qr_login.hpp"

#include "kugou/device.hpp"
#include "music_client/qr_image.hpp"
#include "quillbeat/common/crypto.hpp"

namespace qb::server {

std::string kugou_qr_text(const ApiState& state, std::string_view key) {
  return state.settings->endpoint("kugou_h5") + "/apps/loginQRCode/html/index.html?qrcode=" + std::string(key);
}

std::string kugou_qr_image(std::string_view text) {
  std::string url = "data:image/svg+xml;base64,";
  auto matrix = music::qr::encode_qr(text);
  if (!matrix) return url;
  const int side = matrix->size + 2 * music::qr::kQuietZoneModules;
  // Rounded up so the picture is at least 220 pixels wide: a code of 21 modules has side 29 with
  // its quiet zone, (220 + 28) / 29 gives 8 pixels, and the picture is 232 wide.
  const int module_pixels = std::max(1, (220 + side - 1) / side);
  return url + crypto::base64_encode(music::qr::render_svg(*matrix, module_pixels, music::qr::kQuietZoneModules));
}

bool is_kugou_qr_key(std::string_view key) {
  if (key.empty() || key.size() > 128) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string kugou_cookie_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up; a signed char could give
  // a negative index. Byte 0xE9 becomes "%E9".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string kugou_login_cookie(const KugouLogin& login, std::string_view device_cookie,
                               const ServiceSettings& settings) {
  const KugouDevice device = kugou_device(device_cookie);
  // The nickname and the avatar are free text, and a ";" left in them would end their cookie pair
  // early.
  const std::string text = "userid=" + login.user_id + "; token=" + login.token +
                           "; nickname=" + kugou_cookie_escape(login.nickname) +
                           "; avatar=" + kugou_cookie_escape(login.avatar) +
                           "; vipType=" + std::to_string(login.vip_type) + "; KUGOU_API_GUID=" + device.guid +
                           "; KUGOU_API_MID=" + device.mid;
  return ensure_kugou_device_cookie(text, settings);
}

}  // namespace qb::server
