#pragma once
// A WebSocket client (ws:// and wss://) with blocking calls over a connection that reads on its
// own: incoming messages queue up from the moment the upgrade succeeds, so waiting for a message
// with a time limit never cancels a read, and the connection stays usable after a quiet wait.
// wss:// verifies the server's certificate chain and host name and sends SNI.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qb::music::push {

struct WebSocketOptions {
  std::string url;  // "ws://host[:port]/path" or "wss://host[:port]/path"
  // Requested sub-protocol, sent as the first extra header; the server must answer with it.
  std::string subprotocol;
  // Further request headers, after the standard upgrade headers and the sub-protocol, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Trusted in addition to the system's certificate authorities (PEM).
  std::optional<std::filesystem::path> extra_ca_file;
  std::chrono::milliseconds connect_timeout{5000};  // name look-up, TCP, TLS and upgrade together
  std::chrono::milliseconds close_timeout{1000};    // how long a polite close may take
  std::size_t max_message_bytes = 1u << 20;         // a larger message ends the connection
};

struct WebSocketError {
  enum class Kind { InvalidRequest, ConnectFailed, ConnectTimeout, SendFailed, SendTimeout };
  Kind kind{};
  std::string message;  // names what failed; never a header value or message content
};

struct WebSocketMessage {
  enum class Kind {
    Binary,
    Text,
    Control,  // a ping or pong frame arrived
    Closed,   // the server closed the connection or the stream ended
    Failed,   // the connection broke; `data` holds the reason
  };
  Kind kind{};
  std::string data;
};

class WebSocketClient {
 public:
  static std::expected<std::unique_ptr<WebSocketClient>, WebSocketError> connect(const WebSocketOptions& options);
  ~WebSocketClient();  // closes like close()
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // The next incoming message, waiting until the deadline at most; nothing when none came.
  // Once the connection has ended, every call answers its Closed or Failed message at once.
  std::optional<WebSocketMessage> next(std::chrono::steady_clock::time_point deadline);
  // Sends one binary message; a send that does not finish in time ends the connection.
  std::expected<void, WebSocketError> send_binary(std::string data, std::chrono::milliseconds timeout);
  // True once the server closed or the connection broke.
  bool ended() const;
  // Closes politely within the close time-out, then drops the connection. Safe to call twice.
  void close();

  struct Impl;

 private:
  explicit WebSocketClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb::music::push
