/*
 * Waits for the outcome of a login identified by qr_id by subscribing to an MQTT topic over a
 * WebSocket and turning published messages into login events. run_login_check is the retry loop.
 * It calls wait_login_event, which connects and subscribes when no connection is held, then reads
 * packets until one carries an event, the wait goes quiet or something fails. PushConnection turns
 * WebSocket messages into a queue of packets, and the channel keeps the connection and the scanned
 * state between calls. Failures travel as plain text, and the wording of that text decides whether
 * they are retried.
 */
#include "music_client/login_channel.hpp"

#include <algorithm>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "music_client/websocket.hpp"
#include "quillbeat/common/json_reader.hpp"
#include "quillbeat/common/service_settings.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::music::push {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Wraps a message as the error result. is_transient_mqtt_detail later searches this text, so
// rewording a message can change whether the failure is retried.
std::unexpected<MqttLoginError> fail(std::string detail) { return std::unexpected(MqttLoginError{std::move(detail)}); }

// Time left until `deadline`, never negative.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (deadline <= now) return std::chrono::milliseconds(0);
  // An unlimited deadline stays unlimited instead of becoming a large finite wait.
  if (deadline == Clock::time_point::max()) return std::chrono::milliseconds::max();
  // The cast drops fractions, so less than one millisecond left becomes 0, which
  // connect_and_subscribe treats as timed out.
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

// End of a wait that starts now, cut off at the hard deadline. With 2 s left, a 5 s window ends at
// the hard deadline, while a 1 s window ends one second from now.
Clock::time_point window_end(std::chrono::milliseconds window, Clock::time_point hard_deadline) {
  const auto now = Clock::now();
  if (hard_deadline <= now) return hard_deadline;
  if (window >= hard_deadline - now) return hard_deadline;
  return now + window;
}

// Text form of a string or a non-negative integer. Negative numbers, fractions, booleans, null,
// arrays and objects give nullopt.
std::optional<std::string> scalar_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Unsigned values are read first so that numbers above the signed 64-bit range keep their value.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::to_string(v.get<std::int64_t>());
  return std::nullopt;
}

// Accepts a field given directly or wrapped one level deep: {"k": 12} and {"k": {"value": 12}}
// both yield "12". A missing key, a non-object or a deeper nesting yields nullopt.
std::optional<std::string> field_text(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(std::string(key));
  if (it == object.end()) return std::nullopt;
  if (auto s = scalar_text(*it)) return s;
  if (it->is_object()) {
    auto value = it->find("value");
    if (value != it->end()) return scalar_text(*value);
  }
  return std::nullopt;
}

// Reads the account number and key from a cookies message. Anything missing or malformed becomes a
// LoginFailed event instead of nullopt, so wait_login_event returns it to the caller and does not
// keep reading.
TencentLoginEvent cookies_event(std::string_view payload) {
  const TencentLoginEvent failed{TencentLoginEvent::Kind::LoginFailed};
  auto parsed = json_reader::parse(payload);
  if (!parsed || !parsed->is_object()) return failed;
  const json& doc = *parsed;
  auto cookies = doc.find("cookies");
  if (cookies == doc.end() || !cookies->is_object()) return failed;
  auto uin_text = field_text(*cookies, "qqmusic_uin");
  if (!uin_text) return failed;
  // The number may arrive as JSON text or as a JSON number. field_text makes both into text, and
  // this parse rejects text that is not an unsigned 64-bit number.
  auto uin = text::parse_u64(*uin_text);
  if (!uin) return failed;
  auto key = field_text(*cookies, "qqmusic_key");
  // The key ends up in a cookie header: bytes that would break a header line make it unusable.
  if (!key || key->empty() || !text::is_safe_header_value(*key)) return failed;
  return TencentLoginEvent{TencentLoginEvent::Kind::Cookies, *uin, std::move(*key)};
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. A value outside the
// enumerators gives an empty view.
std::string_view event_name(TencentLoginEvent::Kind kind) {
  switch (kind) {
    case TencentLoginEvent::Kind::Waiting: return "Waiting";
    case TencentLoginEvent::Kind::Scanned: return "Scanned";
    case TencentLoginEvent::Kind::Timeout: return "Timeout";
    case TencentLoginEvent::Kind::Canceled: return "Canceled";
    case TencentLoginEvent::Kind::LoginFailed: return "LoginFailed";
    case TencentLoginEvent::Kind::Cookies: return "Cookies";
  }
  return "";
}

// Decides by substring whether a failure is worth a retry. "mqtt suback timed out" matches the
// first mark and is retried; "mqtt connect rejected: NotAuthorized" matches none and ends the
// check.
bool is_transient_mqtt_detail(std::string_view detail) {
  for (std::string_view mark : {"timed out", "websocket connect failed", "mqtt read frame failed", "send mqtt packet failed"})
    if (detail.find(mark) != std::string_view::npos) return true;
  return false;
}

bool MqttLoginError::transient() const { return is_transient_mqtt_detail(detail); }

// Takes the addresses and the CA file from the settings; the timings keep the values the struct
// starts with.
ChannelConfig ChannelConfig::from_settings(const ServiceSettings& settings) {
  ChannelConfig c;
  c.broker = settings.endpoint("qq_push");
  c.web_origin = settings.endpoint("qq_web");
  c.extra_ca_file = settings.ca_file();
  return c;
}

// ---- protocol pieces ----

std::string build_client_id(std::chrono::system_clock::time_point now, unsigned draw) {
  // Joins the milliseconds since the epoch and the draw without a separator: 5000 ms and 4321 give
  // "50004321". A clock set before the epoch counts as 0, which keeps a minus sign out of the id.
  const auto since = now.time_since_epoch();
  const long long ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::to_string(ms) + std::to_string(draw);
}

std::string build_client_id() {
  // Each thread has its own generator, seeded on first use, so concurrent callers need no lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<unsigned> dist(1000, 9999);
  return build_client_id(std::chrono::system_clock::now(), dist(rng));
}

// Appends the reference as one more path segment without escaping it, so the caller must have
// passed it through is_safe_server_reference first.
std::string handshake_path(const std::optional<std::string>& server_reference) {
  std::string path(kHandshakePath);
  if (server_reference) path += "/" + *server_reference;
  return path;
}

// Accepts just letters, digits and the four marks that need no escaping in a URL. A slash, percent
// sign, question mark or space is refused because it would change the shape of the request path.
bool is_safe_server_reference(std::string_view reference) {
  if (reference.empty() || reference.size() > kMaxServerReferenceBytes) return false;
  for (char c : reference) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  // "." and ".." would walk the path instead of naming a server.
  return reference != "." && reference != "..";
}

// The same qr_id goes into two user properties. Nothing is validated here: text that MQTT cannot
// carry surfaces when send_packet encodes the packet.
mqtt::Connect build_connect(const std::string& qr_id, std::string client_id) {
  mqtt::Connect c;
  // Each connection gets a newly built client id, so there is no earlier session to resume.
  c.clean_start = true;
  c.keep_alive = kKeepAliveSeconds;
  c.client_id = std::move(client_id);
  c.properties.add(mqtt::PropertyId::AuthenticationMethod, std::string("pass"))
      .add_user("tmeAppID", "qqmusic")
      .add_user("business", "management")
      .add_user("hashTag", qr_id)
      .add_user("clientTag", "management.user")
      .add_user("userID", qr_id);
  return c;
}

// Asks for one topic, the prefix followed by qr_id. The fixed packet id is enough because a
// connection sends a single SUBSCRIBE, and connect_and_subscribe matches the SUBACK against it.
mqtt::Subscribe build_subscribe(const std::string& qr_id) {
  mqtt::Subscribe s;
  s.packet_id = kSubscribePacketId;
  s.properties.add_user("authorization", "tmelogin").add_user("pubsub", "unicast");
  mqtt::SubscriptionFilter f;
  f.topic = std::string(kTopicPrefix) + qr_id;
  // At QoS 0 the broker expects no acknowledgement, and this channel sends none.
  f.max_qos = 0;
  s.filters.push_back(std::move(f));
  return s;
}

// The "type" user property names the event, and the payload is read just for cookies. The
// comparison is case-sensitive. A missing or unknown type gives nullopt, which callers treat as a
// message to skip.
std::optional<TencentLoginEvent> parse_publish_event(const mqtt::Publish& publish) {
  if (publish.properties.empty()) return std::nullopt;
  const std::string* type = publish.properties.find_user("type");
  if (!type) return std::nullopt;
  using K = TencentLoginEvent::Kind;
  if (*type == "scanned") return TencentLoginEvent{K::Scanned};
  if (*type == "timeout") return TencentLoginEvent{K::Timeout};
  if (*type == "canceled") return TencentLoginEvent{K::Canceled};
  if (*type == "loginFailed") return TencentLoginEvent{K::LoginFailed};
  if (*type == "cookies") return cookies_event(publish.payload);
  return std::nullopt;
}

// Applies the same lookup as the cookies message, so numbers and {"value": ...} wrappers are
// accepted too. Invalid JSON gives nullopt.
std::optional<std::string> json_string_field(std::string_view object_json, std::string_view key) {
  auto doc = json_reader::parse(object_json);
  if (!doc) return std::nullopt;
  return field_text(*doc, key);
}

// Doubles the base once per earlier failure, up to the cap. With a base of 500 ms and a cap of 5
// s, counts 0, 3 and 4 give 500 ms, 4 s and 5 s.
std::chrono::milliseconds retry_backoff(std::uint32_t count, const ChannelTimings& timings) {
  // Limits the factor to 1024, so the shift stays within its type for any count.
  const std::uint32_t doublings = std::min<std::uint32_t>(count, 10);
  const auto grown = timings.backoff_base * (std::int64_t{1} << doublings);
  return std::min(grown, timings.backoff_cap);
}

// ---- one connection ----

PushConnection::PushConnection(std::unique_ptr<WebSocketClient> socket, std::chrono::milliseconds send_limit)
    : socket_(std::move(socket)), send_limit_(send_limit) {}

PushConnection::~PushConnection() { close(); }

// Connects with the headers and subprotocol the broker endpoint is given, and returns a connection
// on which no MQTT packet has been sent yet.
std::expected<std::unique_ptr<PushConnection>, MqttLoginError> PushConnection::open(
    const ChannelConfig& config, const std::string& path, std::chrono::milliseconds connect_limit) {
  WebSocketOptions o;
  o.url = config.broker + path;
  o.subprotocol = std::string(kSubprotocol);
  o.headers = {{"Origin", config.web_origin}, {"Referer", config.web_origin + "/"}, {"User-Agent", std::string(kUserAgent)}};
  o.extra_ca_file = config.extra_ca_file;
  o.connect_timeout = connect_limit;
  o.close_timeout = config.timings.close_limit;
  auto ws = WebSocketClient::connect(o);
  if (!ws) {
    switch (ws.error().kind) {
      // This prefix carries no transient mark, unlike the two messages below, because a request
      // that cannot be built would fail the same way again.
      case WebSocketError::Kind::InvalidRequest: return fail("build websocket request failed: " + ws.error().message);
      case WebSocketError::Kind::ConnectTimeout: return fail("websocket connect timed out");
      default: return fail("websocket connect failed: " + ws.error().message);
    }
  }
  return std::make_unique<PushConnection>(std::move(*ws), config.timings.send_limit);
}

// Returns a packet, an error, or an empty optional. Empty means a quiet window when allow_quiet is
// set, or a closed stream in either mode; ended() tells the two apart.
std::expected<std::optional<mqtt::Packet>, MqttLoginError> PushConnection::read_packet(
    std::chrono::milliseconds window, bool allow_quiet, Clock::time_point hard_deadline) {
  auto until = window_end(window, hard_deadline);
  for (;;) {
    // One WebSocket message can hold several packets. Those already decoded are handed out in
    // order before the socket is read again, otherwise they would wait for new traffic.
    if (!ready_.empty()) {
      mqtt::Packet p = std::move(ready_.front());
      ready_.pop_front();
      return p;
    }
    auto m = socket_->next(until);
    if (!m) {
      if (allow_quiet) return std::optional<mqtt::Packet>();
      return fail("mqtt packet read timed out");
    }
    switch (m->kind) {
      case WebSocketMessage::Kind::Binary: {
        // Decoding is all or nothing: one bad packet fails the whole message. Success yields at
        // least one packet, so the next turn of the loop returns it.
        auto packets = mqtt::decode_packets(m->data);
        if (!packets) return fail("decode mqtt packet failed: " + packets.error());
        for (auto& p : *packets) ready_.push_back(std::move(p));
        break;
      }
      case WebSocketMessage::Kind::Text:
      case WebSocketMessage::Kind::Control:
        // Traffic of these kinds shows the connection is alive, so the quiet window starts over,
        // still bounded by hard_deadline.
        until = window_end(window, hard_deadline);
        break;
      case WebSocketMessage::Kind::Closed: return std::optional<mqtt::Packet>();
      case WebSocketMessage::Kind::Failed: return fail("mqtt read frame failed: " + m->data);
    }
  }
}

// Encoding and sending fail with different texts because just the send failure is marked as
// transient; a packet that breaks the MQTT rules would break them again.
std::expected<void, MqttLoginError> PushConnection::send_packet(const mqtt::Packet& packet) {
  auto bytes = mqtt::encode(packet);
  if (!bytes) return fail("encode mqtt packet failed: " + bytes.error());
  if (auto sent = socket_->send_binary(std::move(*bytes), send_limit_); !sent)
    return fail("send mqtt packet failed: " + sent.error().message);
  return {};
}

// Needed after read_packet returns an empty optional, to tell a closed stream from a quiet one.
bool PushConnection::ended() const { return socket_->ended(); }

void PushConnection::close() {
  if (socket_) socket_->close();
}

// ---- the channel ----

TencentLoginChannel::TencentLoginChannel(ChannelConfig config, std::string qr_id)
    : config_(std::move(config)), qr_id_(std::move(qr_id)) {}

TencentLoginChannel::~TencentLoginChannel() = default;

// Destroying the connection closes its socket and discards packets still queued. The empty socket_
// is what makes the next wait_login_event connect again.
void TencentLoginChannel::drop_socket() { socket_.reset(); }

// Events leave wait_login_event through here so that the stored state follows them. A scan is
// remembered, and later quiet waits report Scanned instead of Waiting. A final event clears that
// memory and ends the connection.
TencentLoginEvent TencentLoginChannel::finish(TencentLoginEvent event) {
  if (event.kind == TencentLoginEvent::Kind::Scanned) scanned_ = true;
  if (event.is_final()) {
    scanned_ = false;
    drop_socket();
  }
  return event;
}

// Performs the CONNECT exchange, follows redirects, then subscribes. The connection stays in a
// local variable until the subscription is accepted, so an early return closes it and leaves
// socket_ empty.
std::expected<void, MqttLoginError> TencentLoginChannel::connect_and_subscribe(Clock::time_point hard_deadline) {
  const auto& t = config_.timings;
  std::optional<std::string> reference;
  std::unique_ptr<PushConnection> conn;
  for (int attempt = 0; attempt < kMaxConnectionsPerCall; ++attempt) {
    const auto limit = std::min(t.connect_limit, left_until(hard_deadline));
    if (limit <= std::chrono::milliseconds(0)) return fail("websocket connect timed out");
    auto opened = PushConnection::open(config_, handshake_path(reference), limit);
    if (!opened) return std::unexpected(opened.error());
    conn = std::move(*opened);
    if (auto sent = conn->send_packet(build_connect(qr_id_, build_client_id())); !sent)
      return std::unexpected(sent.error());
    // The first packet must be the CONNACK. Quiet is not allowed here, so silence becomes an
    // error.
    auto packet = conn->read_packet(t.ack_window, false, hard_deadline);
    if (!packet) return std::unexpected(packet.error());
    // An empty result in this mode means the stream was closed. It is worded as a timeout, which
    // makes it transient.
    if (!*packet) return fail("mqtt connack timed out");
    const auto* ack = std::get_if<mqtt::Connack>(&**packet);
    if (!ack) return fail("expected connack, got packet: " + mqtt::describe(**packet));
    if (ack->reason_code == 0x00) break;
    // "Use another server" and "server moved" are followed in the same way, for this call alone.
    if (ack->reason_code == 0x9C || ack->reason_code == 0x9D) {
      const std::string* ref = ack->properties.find_text(mqtt::PropertyId::ServerReference);
      if (!ref) return fail("mqtt redirect missing server reference");
      // The reference becomes part of the next request path; follow only plain names.
      if (!is_safe_server_reference(*ref))
        return fail("mqtt redirect server reference is not url-safe (" + std::to_string(ref->size()) + " bytes)");
      // A redirect on the last permitted attempt is an error. Without this check the loop would
      // end with conn empty and the SUBSCRIBE below would use a null pointer.
      if (attempt == kMaxConnectionsPerCall - 1) return fail("too many mqtt redirects, last server reference: " + *ref);
      // Copied because ref points into the packet, which is destroyed when this pass ends.
      reference = *ref;
      conn.reset();
      continue;
    }
    return fail("mqtt connect rejected: " + mqtt::connack_reason_name(ack->reason_code));
  }

  if (auto sent = conn->send_packet(build_subscribe(qr_id_)); !sent) return std::unexpected(sent.error());
  // Reads until the matching SUBACK. Each packet that is skipped gives the next read a new
  // ack_window, while hard_deadline limits the total.
  for (;;) {
    auto packet = conn->read_packet(t.ack_window, false, hard_deadline);
    if (!packet) return std::unexpected(packet.error());
    if (!*packet) return fail("mqtt suback timed out");
    if (const auto* publish = std::get_if<mqtt::Publish>(&**packet)) {
      // A broker may deliver a message before the SUBACK. The event is parked here and
      // wait_login_event returns it before reading the socket.
      if (!pending_event_) pending_event_ = parse_publish_event(*publish);
      continue;
    }
    const auto* suback = std::get_if<mqtt::Suback>(&**packet);
    if (!suback || suback->packet_id != kSubscribePacketId) continue;
    // Codes 0 to 2 are the granted QoS; higher values are refusals.
    for (auto code : suback->reason_codes)
      if (code > 2) return fail("mqtt subscribe rejected: " + mqtt::describe(**packet));
    socket_ = std::move(conn);
    return {};
  }
}

// Returns one event per call, and a quiet window counts as an event, not an error. After a failed
// read or send the broken connection is still held, so the caller has to drop it before waiting
// again, as run_login_check does.
std::expected<TencentLoginEvent, MqttLoginError> TencentLoginChannel::wait_login_event(
    std::optional<Clock::time_point> deadline) {
  const auto hard_deadline =
      deadline.value_or(Clock::now() + config_.timings.check_budget + config_.timings.check_overrun);
  if (!socket_) {
    if (auto ok = connect_and_subscribe(hard_deadline); !ok) return std::unexpected(ok.error());
  }
  if (pending_event_) {
    TencentLoginEvent e = std::move(*pending_event_);
    // Moving the event out leaves the optional engaged, so without the reset the next call would
    // return it again.
    pending_event_.reset();
    return finish(std::move(e));
  }
  for (;;) {
    auto packet = socket_->read_packet(config_.timings.event_window, true, hard_deadline);
    if (!packet) return std::unexpected(packet.error());
    if (!*packet) {
      // A broker that closed the stream has nothing more to say on it: drop it so the next
      // wait connects again instead of reporting a dead connection as quiet forever.
      if (socket_->ended()) drop_socket();
      // Repeats the last known state, so a quiet window after a scan does not look like a step
      // back to waiting.
      return finish(TencentLoginEvent{scanned_ ? TencentLoginEvent::Kind::Scanned : TencentLoginEvent::Kind::Waiting});
    }
    if (const auto* publish = std::get_if<mqtt::Publish>(&**packet)) {
      if (auto event = parse_publish_event(*publish)) return finish(std::move(*event));
      // A message without a recognised event is skipped, and the next read starts a new
      // event_window.
      continue;
    }
    if (std::holds_alternative<mqtt::Pingreq>(**packet)) {
      if (auto sent = socket_->send_packet(mqtt::Pingresp{}); !sent) return std::unexpected(sent.error());
      continue;
    }
    // The broker ending the session counts as a failed login. Other packet kinds are ignored and
    // the loop reads on.
    if (std::holds_alternative<mqtt::Disconnect>(**packet))
      return finish(TencentLoginEvent{TencentLoginEvent::Kind::LoginFailed});
  }
}

// Retries transient failures within two limits. With a budget of 20 s and an overrun of 5 s, an
// attempt begun at 19 s may run until 25 s, but if it fails at 21 s no further one starts.
std::expected<TencentLoginEvent, MqttLoginError> run_login_check(TencentLoginChannel& channel) {
  const auto& t = channel.config().timings;
  const auto deadline = Clock::now() + t.check_budget;
  const auto hard_deadline = deadline + t.check_overrun;
  std::uint32_t attempt = 0;
  for (;;) {
    auto result = channel.wait_login_event(hard_deadline);
    if (result) return result;
    // The failed connection must go before the retry, or the next wait would read from it again.
    channel.drop_socket();
    if (!result.error().transient()) {
      // A permanent error ends this login, so the scan is forgotten. Transient errors keep it for
      // later reports.
      channel.set_scanned(false);
      return result;
    }
    const auto now = Clock::now();
    // Running out of time on transient failures is reported as the last known state, not as an
    // error.
    if (now >= deadline)
      return TencentLoginEvent{channel.scanned() ? TencentLoginEvent::Kind::Scanned : TencentLoginEvent::Kind::Waiting};
    // The pause is cut to the time left in the budget, so a last attempt can still start at its
    // end and use the overrun.
    std::this_thread::sleep_for(std::min<Clock::duration>(retry_backoff(attempt, t), deadline - now));
    // Stops at the maximum instead of wrapping to 0, which would restart the backoff from its
    // base.
    if (attempt < UINT32_MAX) ++attempt;
  }
}

}  // namespace qb::music::push
