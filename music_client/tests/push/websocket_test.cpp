/*
 * Runs the WebSocket client against servers on the loopback interface: a scripted FakeBroker, with
 * or without TLS, and a hand-written server that stops reading after the upgrade. The tests cover
 * the order of received messages, what remains visible once a connection has ended, and a send
 * that cannot finish. With certificates made on the spot they check CA trust, host names and SNI,
 * both on the client and through the login channel. Bad addresses and headers must be refused as
 * invalid requests.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "music_client/login_channel.hpp"
#include "music_client/websocket.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/service_settings.hpp"
#include "quillbeat/test/fake_broker.hpp"
#include "quillbeat/test/loopback.hpp"
#include "quillbeat/test/temp_dir.hpp"

using namespace qb::music::push;
using qb::test::BrokerConnection;
using qb::test::FakeBroker;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The short timeouts keep a failing test from hanging. The subprotocol has to match the one
// DeafServer names in its reply.
WebSocketOptions options_for(std::string url) {
  WebSocketOptions o;
  o.url = std::move(url);
  o.subprotocol = "mqtt";
  o.connect_timeout = 3000ms;
  o.close_timeout = 300ms;
  return o;
}

// The host is a separate argument because the TLS tests reach the same broker under different
// names, and the certificate is checked against the name used here.
std::string wss_url(const FakeBroker& b, const std::string& host, std::string path = "/ws/handshake") {
  return "wss://" + host + ":" + std::to_string(b.port()) + path;
}

// Answers the WebSocket upgrade by hand and then never reads again.
class DeafServer {
 public:
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns. The thread comes last because serve() uses listen_fd_.
  DeafServer() {
    const auto listener = qb::test::listen_loopback(1);
    listen_fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~DeafServer() {
    // Shutting down the listening socket wakes serve() from either of its polls. Both descriptors
    // are closed after the join, when the thread can no longer be using them.
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    if (client_fd_ >= 0) close(client_fd_);
    close(listen_fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return;
    client_fd_ = accept(listen_fd_, nullptr, nullptr);
    if (client_fd_ < 0) return;
    // A small receive buffer fills quickly, so the client's large send stalls early instead of
    // vanishing into the kernel.
    int small = 4096;
    setsockopt(client_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string request;
    char buf[1024];
    // The upgrade request may arrive in pieces, so reading goes on until the blank line that ends
    // the headers. A closed or failed connection gives up without a reply.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const auto n = read(client_fd_, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const std::string marker = "Sec-WebSocket-Key: ";
    const auto at = request.find(marker);
    if (at == std::string::npos) return;
    // The length runs from the end of the marker to the line end. With the 19-character marker at
    // 100 and the line end at 143, the key is the 24 characters from 119 on.
    const std::string key = request.substr(at + marker.size(), request.find("\r\n", at) - at - marker.size());
    // The client accepts the upgrade only if this value matches: the base64 form of the SHA-1 of
    // its own key followed by the fixed GUID of the WebSocket standard.
    const std::string accept_key = qb::crypto::base64_encode(qb::crypto::sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " + accept_key + "\r\nSec-WebSocket-Protocol: mqtt\r\n\r\n";
    (void)!write(client_fd_, reply.data(), reply.size());
    // Hold the connection, read nothing, until the test ends.
    pollfd q{listen_fd_, POLLIN, 0};
    poll(&q, 1, 10000);
  }

  int listen_fd_ = -1;
  int client_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace

TEST(WebSocketClient, MessagesQueueUpAcrossQuietWaits) {
  std::promise<void> go;
  // The handler waits on this future before sending, so the first read is sure to find nothing. A
  // shared_future can be copied into the lambda, which a plain future cannot.
  auto go_future = go.get_future().share();
  FakeBroker broker([go_future](BrokerConnection& c) {
    go_future.wait();
    c.send_text("one");
    // The length is given because the message starts with a NUL byte, which would otherwise end
    // the string at once.
    c.send_binary(std::string("\x00two", 4));
    c.send_ping();
    c.send_text("three");
    c.close();
    c.wait_gone();
  });
  auto ws = WebSocketClient::connect(options_for(broker.base_url() + "/x"));
  ASSERT_TRUE(ws) << ws.error().message;
  // Nothing yet: a wait that times out leaves the connection as it was.
  EXPECT_FALSE((*ws)->next(Clock::now() + 50ms));
  // Releases the handler; whatever arrives from here on must be read in the order it was sent.
  go.set_value();
  std::vector<std::pair<WebSocketMessage::Kind, std::string>> got;
  // Five reads for three data messages: the ping shows up as an empty Control message and the
  // close as Closed, each in its place in the queue.
  for (int i = 0; i < 5; ++i) {
    auto m = (*ws)->next(Clock::now() + 3s);
    ASSERT_TRUE(m);
    got.emplace_back(m->kind, m->data);
  }
  using K = WebSocketMessage::Kind;
  const std::vector<std::pair<K, std::string>> expected = {
      {K::Text, "one"}, {K::Binary, std::string("\x00two", 4)}, {K::Control, ""}, {K::Text, "three"}, {K::Closed, ""}};
  EXPECT_EQ(got, expected);
  // The end stays: every later read sees it at once, and sending fails without waiting.
  auto again = (*ws)->next(Clock::now() + 3s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, K::Closed);
  EXPECT_TRUE((*ws)->ended());
  auto sent = (*ws)->send_binary("late", 3s);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, WebSocketError::Kind::SendFailed);
}

TEST(WebSocketClient, ASendThatDoesNotFinishInTimeEndsTheConnection) {
  DeafServer deaf;
  auto ws = WebSocketClient::connect(options_for("ws://127.0.0.1:" + std::to_string(deaf.port()) + "/"));
  ASSERT_TRUE(ws) << ws.error().message;
  // 64 MiB is far more than the socket buffers on both ends take in while the server reads
  // nothing, so the 200 ms run out in the middle of the message.
  auto sent = (*ws)->send_binary(std::string(64u << 20, 'x'), 200ms);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, WebSocketError::Kind::SendTimeout);
  EXPECT_EQ(sent.error().message, "timed out");
  // A message cut off halfway cannot be followed by another frame, so the connection counts as
  // ended. Later reads give Failed, unlike the Closed that follows an orderly end.
  EXPECT_TRUE((*ws)->ended());
  auto m = (*ws)->next(Clock::now() + 1s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, WebSocketMessage::Kind::Failed);
}

class WebSocketTls : public ::testing::Test {
 protected:
  // Writes the CA of `cert` to a file and answers its path.
  std::filesystem::path ca_file(const qb::test::TestCertificate& cert) {
    // Each call rewrites the same ca.pem, so connect with one CA before asking for the next.
    dir_.write("ca.pem", cert.ca_pem);
    return dir_ / "ca.pem";
  }
  static qb::test::BrokerOptions tls(const qb::test::TestCertificate& cert) {
    qb::test::BrokerOptions o;
    o.cert_pem = cert.cert_pem;
    o.key_pem = cert.key_pem;
    return o;
  }
  qb::test::TempDir dir_;
};

TEST_F(WebSocketTls, TrustsTheExtraCaAndChecksTheHostNameWithSni) {
  // The certificate names both the host and the address, so the same broker can be reached either
  // way below.
  const auto cert = qb::test::make_test_certificate({"localhost"}, {"127.0.0.1"});
  FakeBroker broker(nullptr, tls(cert));
  auto o = options_for(wss_url(broker, "localhost"));
  o.extra_ca_file = ca_file(cert);
  auto ws = WebSocketClient::connect(o);
  ASSERT_TRUE(ws) << ws.error().message;
  auto c = broker.connection(0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->handshake().sni, "localhost");
  // The port is part of the Host header because it is not the default one for wss.
  EXPECT_EQ(c->handshake().header("Host"), "localhost:" + std::to_string(broker.port()));

  // An address is checked against the certificate's IP names, without SNI.
  o.url = wss_url(broker, "127.0.0.1");
  auto by_ip = WebSocketClient::connect(o);
  ASSERT_TRUE(by_ip) << by_ip.error().message;
  auto c2 = broker.connection(1);
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->handshake().sni, "");
}

TEST_F(WebSocketTls, RefusesUntrustedOrMisnamedServers) {
  const auto good = qb::test::make_test_certificate({"localhost"}, {});
  const auto other_name = qb::test::make_test_certificate({"broker.example"}, {"10.0.0.1"});
  const struct {
    const char* name;
    const qb::test::TestCertificate* served;
    const qb::test::TestCertificate* trusted;  // null: only the system's authorities
    const char* host;
  } cases[] = {
      {"unknown authority", &good, nullptr, "localhost"},
      {"certificate for another name", &other_name, &other_name, "localhost"},
      {"address not in the certificate", &good, &good, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBroker broker(nullptr, tls(*c.served));
    auto o = options_for(wss_url(broker, c.host));
    if (c.trusted) o.extra_ca_file = ca_file(*c.trusted);
    auto ws = WebSocketClient::connect(o);
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().kind, WebSocketError::Kind::ConnectFailed);
    EXPECT_TRUE(ws.error().message.starts_with("TLS handshake: ")) << ws.error().message;
    // The refusal comes during the TLS handshake, before any WebSocket upgrade, so the broker has
    // no connection to count.
    EXPECT_EQ(broker.connection_count(), 0u);
  }
}

TEST_F(WebSocketTls, TheChannelTrustsTheCaNamedInTheServicesFile) {
  const auto cert = qb::test::make_test_certificate({"localhost"}, {});
  FakeBroker broker(nullptr, tls(cert));
  const auto ca = ca_file(cert);
  // The settings give the broker's base address without a path, and the CA as a file path;
  // from_settings carries both into the channel's configuration.
  auto settings = qb::ServiceSettings::from_json_text(
      R"({"endpoints": {"qq_push": "wss://localhost:)" + std::to_string(broker.port()) +
      R"(", "qq_web": "https://y.qq.example"}, "ca_file": ")" + ca.string() + R"("})");
  ASSERT_TRUE(settings) << settings.error();
  auto config = ChannelConfig::from_settings(*settings);
  // Nothing here publishes a login event, so the wait ends in Waiting; the short window makes that
  // happen quickly.
  config.timings.event_window = 100ms;
  TencentLoginChannel channel(config, "q");
  auto r = channel.wait_login_event();
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(r->kind, TencentLoginEvent::Kind::Waiting);
  EXPECT_EQ(broker.connection(0)->handshake().sni, "localhost");

  // Without the services file's CA the same broker is refused.
  config.extra_ca_file.reset();
  TencentLoginChannel untrusted(config, "q");
  auto refused = untrusted.wait_login_event();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().detail.starts_with("websocket connect failed: TLS handshake: ")) << refused.error().detail;
}

TEST(WebSocketClient, RefusesBadAddressesAndHeaders) {
  // InvalidRequest, not ConnectFailed, shows that the request itself was refused, so no server is
  // needed. 99999 exceeds the highest port, 65535, and a line break in a header value would start
  // a second header line.
  const struct {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"scheme", "https://127.0.0.1/", {}},
      {"host", "ws://exa mple/", {}},
      {"port", "ws://127.0.0.1:99999/", {}},
      {"path with a space", "ws://127.0.0.1:1/a b", {}},
      {"header value with a line break", "ws://127.0.0.1:1/", {{"Origin", "x\r\nEvil: 1"}}},
      {"header name", "ws://127.0.0.1:1/", {{"Bad Name", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options_for(c.url);
    o.headers = c.headers;
    auto ws = WebSocketClient::connect(o);
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().kind, WebSocketError::Kind::InvalidRequest);
    // The message must not repeat the rejected header value.
    EXPECT_EQ(ws.error().message.find("Evil"), std::string::npos);
  }
}
