#pragma once
// The one error type of the client library. Each case displays a fixed text; routes put that
// text into their replies, so the texts are part of the local API.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "music_client/types.hpp"

namespace qb::music {

class MusicClientError {
 public:
  enum class Kind {
    Request,
    MissingKeyword,
    MissingId,
    InvalidId,
    MissingCategory,
    InvalidCategory,
    MissingRefreshToken,
    TencentLoginCanceled,
    TencentLoginFailed,
    TencentMqttLogin,
    NeteaseLoginStatus,
    NeteaseLoginCookies,
    NeteaseQrCode,
    TencentTokenField,
    TokenPlatformMismatch,
    ServiceRefused,
  };

  // `cause` says what failed (method, host and path, the transport or decode error). It is
  // kept for logs and never shown in message(); it must not hold a query, cookie or token.
  static MusicClientError request(std::string cause);
  static MusicClientError missing_keyword() { return MusicClientError(Kind::MissingKeyword); }
  static MusicClientError missing_id() { return MusicClientError(Kind::MissingId); }
  static MusicClientError invalid_id(std::string id);
  static MusicClientError missing_category() { return MusicClientError(Kind::MissingCategory); }
  static MusicClientError invalid_category(std::string category);
  static MusicClientError missing_refresh_token() { return MusicClientError(Kind::MissingRefreshToken); }
  static MusicClientError tencent_login_canceled() { return MusicClientError(Kind::TencentLoginCanceled); }
  static MusicClientError tencent_login_failed() { return MusicClientError(Kind::TencentLoginFailed); }
  static MusicClientError tencent_mqtt_login(std::string detail);
  static MusicClientError netease_login_status(std::uint16_t code);
  static MusicClientError netease_login_cookies() { return MusicClientError(Kind::NeteaseLoginCookies); }
  static MusicClientError netease_qr_code(std::string detail);
  static MusicClientError tencent_token_field(std::string field);
  static MusicClientError token_platform_mismatch(Platform expected, Platform got);
  // The service answered, and refused the operation ("search") with this code.
  static MusicClientError service_refused(std::string operation, std::int64_t code);

  Kind kind() const { return kind_; }
  // The case's text with its payload filled in.
  std::string message() const;
  // Request: what failed (for logs); other cases: the text payload, if any.
  const std::string& detail() const { return text_; }

 private:
  explicit MusicClientError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::int64_t code_ = 0;
  Platform expected_ = Platform::Netease;
  Platform got_ = Platform::Netease;
};

std::ostream& operator<<(std::ostream& out, const MusicClientError& error);

}  // namespace qb::music
