#pragma once
// A scriptable MQTT 5 broker over WebSocket (ws:// or wss://) on 127.0.0.1, built on the
// client library's own codec. Each accepted client runs the test's script on its own thread;
// the script receives packets and sends packets, raw bytes, text, pings, coalesced or trickled
// messages, and closes or drops the connection when it likes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "music_client/mqtt.hpp"

namespace qb::test {

namespace mqtt = qb::music::mqtt;

struct BrokerHandshake {
  std::string target;                                        // request target (path)
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string sni;                                           // TLS server name the client sent

  std::optional<std::string> header(std::string_view name) const;  // first, case-insensitive
};

class BrokerConnection {
 public:
  struct State;  // the I/O side, inside the broker
  BrokerConnection(std::size_t index, BrokerHandshake handshake, std::shared_ptr<State> state);
  ~BrokerConnection();
  BrokerConnection(const BrokerConnection&) = delete;
  BrokerConnection& operator=(const BrokerConnection&) = delete;

  std::size_t index() const { return index_; }
  const BrokerHandshake& handshake() const { return handshake_; }

  // The next packet from the client; nothing when the time passed or the client went away.
  std::optional<mqtt::Packet> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  template <class T>
  std::optional<T> receive_as(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto p = receive(timeout);
    if (p)
      if (auto* t = std::get_if<T>(&*p)) return std::move(*t);
    return std::nullopt;
  }
  std::vector<mqtt::Packet> received() const;  // every packet so far
  int decode_failures() const;

  // Everything sent goes out in call order.
  void send(const mqtt::Packet& packet);
  void send_together(const std::vector<mqtt::Packet>& packets);  // one WebSocket message
  void send_binary(std::string bytes);
  void send_text(std::string text);
  void send_ping();
  // One binary message in frames of `piece` bytes, `gap` apart.
  void send_trickled(std::string bytes, std::size_t piece, std::chrono::milliseconds gap);
  void close();  // WebSocket close handshake
  void drop();   // TCP close without a close frame

  // True once the client closed or the connection ended, waiting up to the time-out.
  bool wait_gone(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool gone() const;

  // The usual answers: CONNACK Success to a CONNECT, SUBACK granted QoS 0 to a SUBSCRIBE.
  // Answers false (and sends nothing more) when the client sent something else.
  bool accept_login();
  // Answers PINGREQ with PINGRESP until the client goes or the time passes.
  void serve_pings(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  State& state() const { return *state_; }

 private:
  std::size_t index_;
  BrokerHandshake handshake_;
  std::shared_ptr<State> state_;
};

struct BrokerOptions {
  std::string answer_subprotocol = "mqtt";  // empty: the upgrade answer names none
  // wss:// with this certificate chain and key (PEM) when set; ws:// otherwise.
  std::string cert_pem;
  std::string key_pem;
};

class FakeBroker {
 public:
  using Script = std::function<void(BrokerConnection&)>;

  // Without a script every client gets accept_login() and then serve_pings().
  explicit FakeBroker(Script script = nullptr, BrokerOptions options = {});
  ~FakeBroker();
  FakeBroker(const FakeBroker&) = delete;
  FakeBroker& operator=(const FakeBroker&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "ws://127.0.0.1:PORT" (or wss://)
  void set_script(Script script);  // for clients that connect from now on

  std::size_t connection_count() const;
  // The i-th accepted connection (0-based), waiting for it up to the time-out.
  std::shared_ptr<BrokerConnection> connection(std::size_t i, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Upgrade requests that were refused or broke before a script ran.
  std::size_t failed_handshakes() const;

  // Packets the scripts commonly send.
  static mqtt::Packet connack(std::uint8_t reason = 0, std::optional<std::string> server_reference = std::nullopt);
  static mqtt::Packet suback(std::uint16_t packet_id = 1, std::vector<std::uint8_t> codes = {0});
  // A PUBLISH on `topic` with the user property ("type", type) and the payload.
  static mqtt::Packet event(std::string type, std::string payload = {}, std::string topic = "management.qrcode_login/x");

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Short "qq_push_timings_ms" for tests against the broker: connect, ack window, event window,
// send, close, check budget, check overrun, back-off base and cap.
inline const std::vector<std::int64_t> kFastPushTimingsMs = {2000, 2000, 150, 2000, 300, 600, 3000, 40, 80};

// A certificate authority and a server certificate it signed, for TLS tests.
struct TestCertificate {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
};
TestCertificate make_test_certificate(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses);

}  // namespace qb::test
