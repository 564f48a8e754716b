#pragma once
// QR-code login with NetEase Cloud Music and QQ Music: a started login (LoginSession) and the
// answer of one poll of it (QrLoginStatus). MusicClient::create_qr_login makes a session,
// MusicClient::check_qr_login polls it as often as the caller likes.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "music_client/error.hpp"
#include "music_client/login_channel.hpp"
#include "music_client/token.hpp"
#include "music_client/types.hpp"

namespace qb::music {

class MusicClient;

// The QQ Music half of a login: the QR code's id and the login push channel. A check holds
// `channel_lock` from start to end, so checks of one session run one after another while
// other sessions wait on their own channels.
struct TencentLoginSession {
  TencentLoginSession(push::ChannelConfig config, std::string qr_id);

  const std::string id;  // "qrcodeID"; sent back as "qrCodeID" in the login request
  std::mutex channel_lock;
  push::TencentLoginChannel channel;  // guarded by channel_lock
  // Account number and key pushed by the broker whose login request did not get through;
  // the next check sends the request again instead of waiting for a push that will not
  // come twice. Guarded by channel_lock.
  std::optional<push::TencentLoginEvent> pushed_login;
};

struct LoginSession {
  // NetEase: "data:image/png;base64,…" of the QR code; QQ Music: the service's "qrcode" text.
  std::string qr_image;
  // The service's key of the code: the NetEase "unikey" or the QQ Music "qrcodeID".
  std::string key;
  // The client that made the session, not owned: it must outlive the session.
  const MusicClient* client = nullptr;
  // Present exactly for a QQ Music login.
  std::unique_ptr<TencentLoginSession> tencent;

  Platform platform() const { return tencent ? Platform::Tencent : Platform::Netease; }
};

struct QrLoginStatus {
  enum class Kind { Expired, Waiting, Scanned, Success };
  Kind kind = Kind::Waiting;
  std::optional<LoginToken> token;  // Success only

  static QrLoginStatus of(Kind kind) { return QrLoginStatus{kind, std::nullopt}; }
  static QrLoginStatus success(LoginToken token) { return QrLoginStatus{Kind::Success, std::move(token)}; }
};

// NetEase's QR-login type, in both of its QR requests.
inline constexpr int kNeteaseQrLoginType = 3;
// Path and query start of the NetEase web-login address inside the QR code.
inline constexpr std::string_view kNeteaseQrLoginPath = "/login?codekey=";
// "tmeLoginType" of the QQ Music login request.
inline constexpr int kQqLoginTmeLoginType = 6;

// Whether a retry may mend the error: a push-channel failure whose detail names a time-out or
// a broken connection.
bool is_transient_mqtt_error(const MusicClientError& error);

// The push channel's set-up for QQ Music logins: broker and origin from the service settings,
// timings from the constant "qq_push_timings_ms" (connect, ack window, event window, send,
// close, check budget, check overrun, back-off base, back-off cap; milliseconds). Fails with a
// text naming the constant when it has the wrong shape.
std::expected<push::ChannelConfig, std::string> login_channel_config(const ServiceSettings& settings);

}  // namespace qb::music
