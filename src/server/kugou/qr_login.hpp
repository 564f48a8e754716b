#pragma once
// Kugou's QR login as the login host runs it: the QR page address of a key, its SVG picture,
// and the login cookie built from a finished check.

#include <cstdint>
#include <string>
#include <string_view>

#include "state/api_state.hpp"

namespace qb::server {

// The page address the Kugou app opens: H5 host + "/apps/loginQRCode/html/index.html?qrcode=" + key.
std::string kugou_qr_text(const ApiState& state, std::string_view key);
// "data:image/svg+xml;base64," and the SVG of the text's QR code (level M, quiet zone 4,
// module size ceil(220 / (N + 8)) pixels); the bare prefix when the text fits no QR version.
std::string kugou_qr_image(std::string_view text);

// A key as the login host issues it: 1 to 128 characters of letters, digits, "-", "_", ".".
// The check route refuses anything else before Kugou is asked.
bool is_kugou_qr_key(std::string_view key);

// Every byte other than an ASCII letter or digit as "%" and two upper-case hex digits.
std::string kugou_cookie_escape(std::string_view text);

struct KugouLogin {
  std::string user_id;
  std::string token;
  std::string nickname;
  std::string avatar;
  std::uint64_t vip_type = 0;
};

// "userid=…; token=…; nickname=…; avatar=…; vipType=…; KUGOU_API_GUID=…; KUGOU_API_MID=…" with
// the identity of `device_cookie`, then completed with MAC and DEV.
std::string kugou_login_cookie(const KugouLogin& login, std::string_view device_cookie,
                               const ServiceSettings& settings);

}  // namespace qb::server
