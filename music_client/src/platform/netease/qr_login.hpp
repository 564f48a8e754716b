#pragma once
// NetEase Cloud Music QR login: the replies of the QR-key and poll requests, and the QR image
// of the web-login address.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "decode/strict_json.hpp"
#include "music_client/error.hpp"

namespace qb::music::netease {

using decode::field;
using decode::record;
using decode::Result;
using decode::Type;
using decode::Value;

// "/api/login/qrcode/unikey"
struct NLoginQrResponse {
  std::string unikey;
};

// "/api/login/qrcode/client/login"
struct NLoginTokenResponse {
  std::uint16_t code = 0;  // 800 expired, 801 waiting, 802 scanned, 803 logged in
};

constexpr auto fields_of(Type<NLoginQrResponse>) {
  return record<NLoginQrResponse>("NLoginQrResponse", field("unikey", &NLoginQrResponse::unikey));
}

// The poll reply as sent: its code is narrowed to 16 bits after decoding.
struct NLoginTokenCode {
  std::uint64_t code = 0;
};

constexpr auto fields_of(Type<NLoginTokenCode>) {
  return record<NLoginTokenCode>("NLoginTokenResponse", field("code", &NLoginTokenCode::code));
}

Result<NLoginTokenResponse> decode_value(const Value& v, Type<NLoginTokenResponse>);

// "https://" + web host + "/login?codekey=" + unikey, the key as received (not escaped).
std::string qr_login_address(std::string_view web_host, std::string_view unikey);

// (PNG data URL of the address's QR code, unikey), or NeteaseQrCode when it cannot be drawn.
std::expected<std::pair<std::string, std::string>, MusicClientError> into_qr_result(NLoginQrResponse&& reply,
                                                                                    std::string_view web_host);

}  // namespace qb::music::netease
