// QR-code login: starting a login on either service and polling it.

#include "music_client/qr_login.hpp"

#include "client/core.hpp"
#include "music_client/client.hpp"
#include "platform/netease/qr_login.hpp"
#include "platform/tencent/qr_login.hpp"
#include "platform/tencent/records.hpp"

namespace qb::music {

using nlohmann::json;

namespace {

constexpr std::string_view kQrKeyPath = "/api/login/qrcode/unikey";
constexpr std::string_view kQrPollPath = "/api/login/qrcode/client/login";
// Must match the indexes 0 to 8 that login_channel_config reads; a further timing needs both
// changed.
constexpr std::size_t kTimingCount = 9;
constexpr std::int64_t kLongestTimingMs = 600'000;

// Asks for a login key without a token, then lets into_qr_result build the image and the key from
// the reply and the host of the NetEase web address. `tencent` stays empty, which is what later
// marks the session as a NetEase one.
std::expected<LoginSession, MusicClientError> create_netease(const MusicClient& client) {
  const detail::Core& core = client.core();
  auto reply = netease::eapi_request<netease::NLoginQrResponse>(core, kQrKeyPath, json{{"type", kNeteaseQrLoginType}},
                                                                nullptr);
  if (!reply) return std::unexpected(reply.error());
  auto qr = netease::into_qr_result(std::move(*reply), core.settings->endpoint_host("netease_web"));
  if (!qr) return std::unexpected(qr.error());
  LoginSession session;
  session.qr_image = std::move(qr->first);
  session.key = std::move(qr->second);
  session.client = &client;
  return session;
}

std::expected<LoginSession, MusicClientError> create_tencent(const MusicClient& client) {
  const detail::Core& core = client.core();
  json body{{"result",
             {{"module", "music.login.LoginServer"},
              {"method", "CreateQRCode"},
              {"param", {{"tmeAppID", "qqmusic"}, {"ct", 19}, {"cv", 2201}}}}}};
  auto reply = tencent::signed_request<tencent::TLoginQrResponse>(core, std::move(body), nullptr);
  if (!reply) return std::unexpected(reply.error());
  // A reference into the reply, so the moves below empty the reply itself, which is not used
  // again.
  tencent::TLoginQrData& data = reply->result.data;
  LoginSession session;
  session.qr_image = std::move(data.qrcode);
  // Copied, not moved, because the same id is moved into the TencentLoginSession two lines further
  // on.
  session.key = data.qrcode_id;
  session.client = &client;
  session.tencent = std::make_unique<TencentLoginSession>(core.login_channel, std::move(data.qrcode_id));
  return session;
}

// Uses eapi_send instead of eapi_request because both halves of the reply are needed: the status
// code from the body and, on success, the token from the headers.
std::expected<QrLoginStatus, MusicClientError> check_netease(const detail::Core& core, const LoginSession& session) {
  // The poll goes without any cookie: the reply's cookies are the new login.
  auto response = netease::eapi_send(core, kQrPollPath, json{{"key", session.key}, {"type", kNeteaseQrLoginType}},
                                     nullptr, netease::CookieMode::Omit);
  if (!response) return std::unexpected(response.error());
  auto reply = decode::decode_body<netease::NLoginTokenResponse>(response->body);
  if (!reply) return std::unexpected(netease::decode_failure(kQrPollPath, reply.error()));
  switch (reply->code) {
    case 800: return QrLoginStatus::of(QrLoginStatus::Kind::Expired);
    case 801: return QrLoginStatus::of(QrLoginStatus::Kind::Waiting);
    case 802: return QrLoginStatus::of(QrLoginStatus::Kind::Scanned);
    // Code 803 alone is not enough: when the login cookies cannot be read from the headers, the
    // check ends in an error instead of a Success without a token.
    case 803: {
      auto token = parse_login_token(response->headers);
      if (!token) return std::unexpected(MusicClientError::netease_login_cookies());
      return QrLoginStatus::success(std::move(*token));
    }
    default: return std::unexpected(MusicClientError::netease_login_status(reply->code));
  }
}

// The login request that turns a pushed account number and key into a full token. A request
// that did not get through at all is reported through `unsent`.
std::expected<TencentLoginToken, MusicClientError> tencent_login(const detail::Core& core, const std::string& qr_id,
                                                                 const push::TencentLoginEvent& pushed, bool& unsent) {
  json body{{"comm", {{"tmeLoginType", kQqLoginTmeLoginType}}},
            {"result",
             {{"module", "music.login.LoginServer"},
              {"method", "Login"},
              {"param", {{"musicid", pushed.uin}, {"qrCodeID", qr_id}, {"token", pushed.musickey}}}}}};
  auto response = tencent::signed_send(core, std::move(body), nullptr);
  // True only when no response came back. A response that fails to decode or is turned down by
  // into_token leaves it false, so the caller does not send the same key again.
  unsent = !response;
  if (!response) return std::unexpected(response.error());
  auto reply = decode::decode_body<tencent::TLoginInfoResponse>(response->body);
  if (!reply) return std::unexpected(tencent::decode_failure(reply.error()));
  return tencent::into_token(std::move(*reply));
}

// Takes a login event, either kept from an earlier check or fresh from the push channel, and maps
// it to a status. Only a Cookies event goes on to the login request; the others return directly.
std::expected<QrLoginStatus, MusicClientError> check_tencent(const detail::Core& core, TencentLoginSession& t) {
  std::lock_guard lock(t.channel_lock);
  push::TencentLoginEvent event;
  if (t.pushed_login) {
    // Copied, so the kept event stays in place until the outcome of the request is known. It is of
    // kind Cookies, since only that kind gets as far as being stored, and so it passes the switch
    // straight to the request.
    event = *t.pushed_login;
  } else {
    auto waited = push::run_login_check(t.channel);
    if (!waited) return std::unexpected(MusicClientError::tencent_mqtt_login(std::move(waited.error().detail)));
    event = std::move(*waited);
  }

  using Kind = push::TencentLoginEvent::Kind;
  switch (event.kind) {
    case Kind::Waiting: return QrLoginStatus::of(QrLoginStatus::Kind::Waiting);
    case Kind::Scanned: return QrLoginStatus::of(QrLoginStatus::Kind::Scanned);
    case Kind::Timeout: return QrLoginStatus::of(QrLoginStatus::Kind::Expired);
    case Kind::Canceled: return std::unexpected(MusicClientError::tencent_login_canceled());
    case Kind::LoginFailed: return std::unexpected(MusicClientError::tencent_login_failed());
    case Kind::Cookies: break;
  }
  bool unsent = false;
  auto token = tencent_login(core, t.id, event, unsent);
  // Example: a push arrives and the login request gets no response, so this check returns the
  // error but keeps the event. The next check skips the wait and sends the request again. Once a
  // response has come, good or bad, the event is dropped and a later check waits on the channel.
  if (unsent) {
    t.pushed_login = std::move(event);
  } else {
    t.pushed_login.reset();
  }
  if (!token) return std::unexpected(token.error());
  return QrLoginStatus::success(std::move(*token));
}

}  // namespace

// Members are initialised in the order of their declaration, and `id` stands before `channel`. The
// id is thus copied before qr_id is moved away; declaring `channel` first would leave `id` to copy
// a moved-from string.
TencentLoginSession::TencentLoginSession(push::ChannelConfig config, std::string qr_id)
    : id(qr_id), channel(std::move(config), std::move(qr_id)) {}

bool is_transient_mqtt_error(const MusicClientError& error) {
  // The kind is tested first, so an error from elsewhere with a similar text does not count as a
  // push failure.
  return error.kind() == MusicClientError::Kind::TencentMqttLogin && push::is_transient_mqtt_detail(error.detail());
}

std::expected<push::ChannelConfig, std::string> login_channel_config(const ServiceSettings& settings) {
  push::ChannelConfig config = push::ChannelConfig::from_settings(settings);
  const auto& ms = settings.numbers("qq_push_timings_ms");
  // The exact count is checked before any element is read, because the indexing below has no
  // bounds check.
  if (ms.size() != kTimingCount)
    return std::unexpected("constant \"qq_push_timings_ms\" must hold " + std::to_string(kTimingCount) + " numbers");
  // Both ends are allowed: 1 and 600000 pass, while 0 and 600001 are refused. The upper bound
  // equals ten minutes.
  for (std::int64_t v : ms)
    if (v < 1 || v > kLongestTimingMs)
      return std::unexpected("constant \"qq_push_timings_ms\" must hold numbers from 1 to " +
                             std::to_string(kLongestTimingMs));
  auto at = [&](std::size_t i) { return std::chrono::milliseconds(ms[i]); };
  push::ChannelTimings& t = config.timings;
  // The position in the list alone decides the meaning, so the order here must stay in step with
  // the constant.
  t.connect_limit = at(0);
  t.ack_window = at(1);
  t.event_window = at(2);
  t.send_limit = at(3);
  t.close_limit = at(4);
  t.check_budget = at(5);
  t.check_overrun = at(6);
  t.backoff_base = at(7);
  t.backoff_cap = at(8);
  return config;
}

std::expected<LoginSession, MusicClientError> MusicClient::create_qr_login(Platform platform) const {
  return platform == Platform::Netease ? create_netease(*this) : create_tencent(*this);
}

// Works with the client stored in the session, so a session is polled through the settings it was
// made with. A default-constructed session has no client and gets an error instead of a null
// dereference.
std::expected<QrLoginStatus, MusicClientError> MusicClient::check_qr_login(const LoginSession& session) {
  if (!session.client) return std::unexpected(MusicClientError::request("QR login session without a client"));
  const detail::Core& core = session.client->core();
  // The presence of the QQ Music half picks the service. The session is const, but the object
  // behind the unique_ptr is not, which lets the check lock it and update its kept event.
  if (session.tencent) return check_tencent(core, *session.tencent);
  return check_netease(core, session);
}

}  // namespace qb::music
