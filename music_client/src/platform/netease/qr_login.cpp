/*
 * Range-checks the login poll code and turns a received unikey into a scannable image of its login
 * address, handing the key back for polling.
 */
#include "platform/netease/qr_login.hpp"

#include <limits>

#include "music_client/qr_login.hpp"
#include "music_client/qr_image.hpp"

namespace qb::music::netease {

Result<NLoginTokenResponse> decode_value(const Value& v, Type<NLoginTokenResponse>) {
  auto checked = decode_value(v, Type<NLoginTokenCode>{});
  if (!checked) return std::unexpected(checked.error());
  // The wide code is tested before the cast: 65535 passes, while 65536 would wrap to 0 if it got
  // that far.
  if (checked->code > std::numeric_limits<std::uint16_t>::max())
    return std::unexpected(decode::Error{"code: invalid value: integer out of range for u16"});
  return NLoginTokenResponse{static_cast<std::uint16_t>(checked->code)};
}

std::string qr_login_address(std::string_view web_host, std::string_view unikey) {
  std::string address = "https://";
  address += web_host;
  address += kNeteaseQrLoginPath;
  address += unikey;
  return address;
}

std::expected<std::pair<std::string, std::string>, MusicClientError> into_qr_result(NLoginQrResponse&& reply,
                                                                                    std::string_view web_host) {
  // The image has to be made before the return below moves unikey out, or the address could lose
  // its key.
  auto image = qr::png_data_url(qr_login_address(web_host, reply.unikey));
  if (!image) return std::unexpected(MusicClientError::netease_qr_code(std::move(image.error())));
  return std::pair{std::move(*image), std::move(reply.unikey)};
}

}  // namespace qb::music::netease
