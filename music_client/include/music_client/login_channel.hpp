#pragma once
// The QQ Music login push channel: an MQTT 5 session over a WebSocket to the login broker that
// announces the steps of one QR-code login (scanned, refused, expired, cookies).
//
// One TencentLoginChannel belongs to one QR login. It is not thread-safe: its owner keeps it
// behind a lock and calls wait_login_event (or run_login_check, which adds the time budget and
// the retries of one check) with that lock held. The connection stays open between calls.
//
// A QR-login check takes the session's lock, calls run_login_check and maps the event:
// Waiting and Scanned as they are, Timeout to expired, Canceled and LoginFailed to their
// errors, Cookies to the login request with `uin` and `musickey`. An MqttLoginError becomes
// the client's "tencent mqtt login failed: {}" error with `detail` in the placeholder.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "music_client/mqtt.hpp"

namespace qb {
class ServiceSettings;
}

namespace qb::music::push {

class WebSocketClient;

struct TencentLoginEvent {
  enum class Kind { Waiting, Scanned, Timeout, Canceled, LoginFailed, Cookies };

  TencentLoginEvent() = default;
  TencentLoginEvent(Kind k) : kind(k) {}  // implicit: most events are just their kind
  TencentLoginEvent(Kind k, std::uint64_t account, std::string key) : kind(k), uin(account), musickey(std::move(key)) {}

  Kind kind = Kind::Waiting;
  std::uint64_t uin = 0;  // Cookies only
  std::string musickey;   // Cookies only

  // Timeout, Canceled, LoginFailed and Cookies end the login; the connection is dropped.
  bool is_final() const { return kind != Kind::Waiting && kind != Kind::Scanned; }
  friend bool operator==(const TencentLoginEvent&, const TencentLoginEvent&) = default;
};

std::string_view event_name(TencentLoginEvent::Kind kind);

// A failure of the channel. `detail` is the text that goes into "tencent mqtt login failed: {}";
// it never holds a payload or a property value beyond a checked server reference.
struct MqttLoginError {
  std::string detail;

  std::string text() const { return "tencent mqtt login failed: " + detail; }
  // Whether trying again may help (time-outs and broken connections).
  bool transient() const;
};

// Whether a channel failure's detail text names a failure that a retry may mend.
bool is_transient_mqtt_detail(std::string_view detail);

struct ChannelTimings {
  std::chrono::milliseconds connect_limit{5000};  // WebSocket and TLS set-up
  std::chrono::milliseconds ack_window{5000};     // per packet while CONNACK or SUBACK is awaited
  std::chrono::milliseconds event_window{1500};   // per packet while events are awaited
  std::chrono::milliseconds send_limit{5000};     // one MQTT packet
  std::chrono::milliseconds close_limit{1000};    // polite WebSocket close
  std::chrono::milliseconds check_budget{6000};   // retries of one check stop after this
  // A check never runs longer than budget + overrun, whatever the broker trickles.
  std::chrono::milliseconds check_overrun{5000};
  std::chrono::milliseconds backoff_base{1500};
  std::chrono::milliseconds backoff_cap{3000};
};

struct ChannelConfig {
  std::string broker;      // base address of the broker: "wss://host[:port]" (ws:// in tests)
  std::string web_origin;  // the QQ Music web origin: sent as Origin, and with "/" as Referer
  std::optional<std::filesystem::path> extra_ca_file;
  ChannelTimings timings;

  // Broker from the "qq_push" role, origin from "qq_web", the extra CA from the services file.
  static ChannelConfig from_settings(const ServiceSettings& settings);
};

// Fixed values of the channel.
inline constexpr std::string_view kHandshakePath = "/ws/handshake";
inline constexpr std::string_view kSubprotocol = "mqtt";
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0.0.0 "
    "Safari/537.36";
inline constexpr std::uint16_t kKeepAliveSeconds = 45;
inline constexpr std::string_view kTopicPrefix = "management.qrcode_login/";
inline constexpr std::uint16_t kSubscribePacketId = 1;
inline constexpr int kMaxConnectionsPerCall = 4;  // the first and up to three redirects
inline constexpr std::size_t kMaxServerReferenceBytes = 256;

// One WebSocket carrying MQTT packets. Packets that arrive together in one message are handed
// out one by one.
class PushConnection {
 public:
  static std::expected<std::unique_ptr<PushConnection>, MqttLoginError> open(const ChannelConfig& config,
                                                                            const std::string& path,
                                                                            std::chrono::milliseconds connect_limit);
  explicit PushConnection(std::unique_ptr<WebSocketClient> socket, std::chrono::milliseconds send_limit);
  ~PushConnection();

  // The next packet. The window starts again after each skipped (text or control) message but
  // never reaches past `hard_deadline`. Nothing when the window passed quietly (allowed only
  // with `allow_quiet`, else "mqtt packet read timed out") or the stream ended.
  std::expected<std::optional<mqtt::Packet>, MqttLoginError> read_packet(
      std::chrono::milliseconds window, bool allow_quiet,
      std::chrono::steady_clock::time_point hard_deadline = std::chrono::steady_clock::time_point::max());
  std::expected<void, MqttLoginError> send_packet(const mqtt::Packet& packet);
  // The broker closed the connection or it broke.
  bool ended() const;
  void close();

 private:
  std::unique_ptr<WebSocketClient> socket_;
  std::chrono::milliseconds send_limit_;
  std::deque<mqtt::Packet> ready_;
};

class TencentLoginChannel {
 public:
  TencentLoginChannel(ChannelConfig config, std::string qr_id);
  ~TencentLoginChannel();
  TencentLoginChannel(const TencentLoginChannel&) = delete;
  TencentLoginChannel& operator=(const TencentLoginChannel&) = delete;

  // Connects when needed (following up to three redirects), subscribes to the QR code's topic
  // and waits one quiet event window at most for the next step. Nothing waits past
  // `hard_deadline` (default: budget + overrun from now): an event wait cut there ends quietly,
  // a connect or acknowledgement wait cut there fails as a time-out.
  std::expected<TencentLoginEvent, MqttLoginError> wait_login_event(
      std::optional<std::chrono::steady_clock::time_point> hard_deadline = std::nullopt);

  // Closes and forgets the connection (the next wait connects afresh).
  void drop_socket();

  bool connected() const { return socket_ != nullptr; }
  bool scanned() const { return scanned_; }
  void set_scanned(bool value) { scanned_ = value; }
  bool has_pending_event() const { return pending_event_.has_value(); }
  const std::string& qr_id() const { return qr_id_; }
  const ChannelConfig& config() const { return config_; }

 private:
  std::expected<void, MqttLoginError> connect_and_subscribe(std::chrono::steady_clock::time_point hard_deadline);
  TencentLoginEvent finish(TencentLoginEvent event);

  ChannelConfig config_;
  std::string qr_id_;
  std::unique_ptr<PushConnection> socket_;
  std::optional<TencentLoginEvent> pending_event_;
  bool scanned_ = false;
};

// The push-channel half of one QR-login check: waits for an event, retrying transient failures
// with the back-off until the check budget is spent. A transient failure at or after the end of
// the budget ends the check quietly with Scanned (when a scan was seen) or Waiting. Every failure
// drops the connection; a non-transient one also forgets the scan and is returned.
std::expected<TencentLoginEvent, MqttLoginError> run_login_check(TencentLoginChannel& channel);

// The pieces of the protocol, for the channel and its tests.
std::string build_client_id();
std::string build_client_id(std::chrono::system_clock::time_point now, unsigned draw);
std::string handshake_path(const std::optional<std::string>& server_reference);
// A Server Reference we follow: URL-safe characters only (A-Z a-z 0-9 - . _ ~), not too long.
bool is_safe_server_reference(std::string_view reference);
mqtt::Connect build_connect(const std::string& qr_id, std::string client_id);
mqtt::Subscribe build_subscribe(const std::string& qr_id);
std::optional<TencentLoginEvent> parse_publish_event(const mqtt::Publish& publish);
// The member under `key` of a JSON object given as text, as text: a string as it is, a
// non-negative integer in decimal, or the same found under "value" of an object member.
std::optional<std::string> json_string_field(std::string_view object_json, std::string_view key);
std::chrono::milliseconds retry_backoff(std::uint32_t count, const ChannelTimings& timings = {});

}  // namespace qb::music::push
