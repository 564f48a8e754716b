/*
 * Runs a small MQTT-over-WebSocket server on the loopback address, so that client code can be
 * tested against scripted peers, and makes certificates for its TLS mode. One I/O thread does the
 * accepting, the handshakes and the socket traffic, while each accepted client gets a thread of
 * its own for the test script. The two meet in the connection's state: arriving packets go into a
 * mutex-guarded inbox that the script waits on, and outgoing items are posted to the I/O thread,
 * which writes them in order. Destruction cuts the clients off first and stops the I/O thread
 * last.
 */
#include "quillbeat/test/fake_broker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "quillbeat/common/text.hpp"

namespace qb::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// One queued write. Only Trickle looks at piece and gap, and its piece must be at least 1, or the
// write would never get through the data; send_trickled() raises 0 to 1 for that reason.
struct Outgoing {
  enum class Kind { Binary, Text, Ping, Trickle, Close, Drop };
  Kind kind{};
  std::string data;
  std::size_t piece = 1;
  std::chrono::milliseconds gap{0};
};

}  // namespace

// Names compare without regard to case, as HTTP requires, and the first match wins when a header
// is repeated.
std::optional<std::string> BrokerHandshake::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (text::iequals(n, name)) return v;
  return std::nullopt;
}

// The I/O half of one client: what arrived, and a way to queue what goes out.
struct BrokerConnection::State {
  virtual ~State() = default;
  // Called from script threads. The session's override only hands the item to the I/O thread, so a
  // send returns before anything is written and a write error never reaches the caller.
  virtual void enqueue(Outgoing item) = 0;

  // Runs on the I/O thread with the bytes of one binary message. If they don't decode, the failure
  // count rises by one and no packet of that message reaches the inbox.
  void on_message(const std::string& bytes) {
    auto packets = mqtt::decode_packets(bytes);
    {
      std::lock_guard lock(mutex);
      if (!packets) {
        ++decode_failures;
      } else {
        // Each packet is kept twice: the one in all stays as history for received(), the one in
        // inbox is used up by receive(). The copy has to come before the move.
        for (auto& p : *packets) {
          all.push_back(p);
          inbox.push_back(std::move(p));
        }
      }
    }
    cv.notify_all();
  }

  // Wakes both receive() and wait_gone(), so a script doesn't sit out its time-out once the client
  // has left.
  void on_gone() {
    {
      std::lock_guard lock(mutex);
      gone = true;
    }
    cv.notify_all();
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<mqtt::Packet> inbox;
  std::vector<mqtt::Packet> all;
  int decode_failures = 0;
  bool gone = false;
};

BrokerConnection::BrokerConnection(std::size_t index, BrokerHandshake handshake, std::shared_ptr<State> state)
    : index_(index), handshake_(std::move(handshake)), state_(std::move(state)) {}

BrokerConnection::~BrokerConnection() = default;

// Packets that arrived before the client left are still handed out, since the inbox decides the
// result and gone only ends the wait. An empty answer means a time-out or a departed client;
// gone() tells which.
std::optional<mqtt::Packet> BrokerConnection::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait_for(lock, timeout, [&] { return !state_->inbox.empty() || state_->gone; });
  if (state_->inbox.empty()) return std::nullopt;
  mqtt::Packet p = std::move(state_->inbox.front());
  state_->inbox.pop_front();
  return p;
}

std::vector<mqtt::Packet> BrokerConnection::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->all;
}

int BrokerConnection::decode_failures() const {
  std::lock_guard lock(state_->mutex);
  return state_->decode_failures;
}

void BrokerConnection::send(const mqtt::Packet& packet) { send_together({packet}); }

// Joins the packets into one binary WebSocket message, which tests a client's handling of several
// packets in one frame payload. If one can't be encoded this throws and nothing is sent.
void BrokerConnection::send_together(const std::vector<mqtt::Packet>& packets) {
  std::string bytes;
  for (const auto& p : packets) {
    auto e = mqtt::encode(p);
    if (!e) throw std::logic_error("fake broker cannot encode " + mqtt::describe(p) + ": " + e.error());
    bytes += *e;
  }
  send_binary(std::move(bytes));
}

void BrokerConnection::send_binary(std::string bytes) { state_->enqueue({Outgoing::Kind::Binary, std::move(bytes)}); }
void BrokerConnection::send_text(std::string text) { state_->enqueue({Outgoing::Kind::Text, std::move(text)}); }
void BrokerConnection::send_ping() { state_->enqueue({Outgoing::Kind::Ping, {}}); }
void BrokerConnection::send_trickled(std::string bytes, std::size_t piece, std::chrono::milliseconds gap) {
  state_->enqueue({Outgoing::Kind::Trickle, std::move(bytes), piece == 0 ? 1 : piece, gap});
}
// Both close() and drop() take their turn in the queue, behind items sent earlier. close()
// performs the WebSocket closing handshake, drop() cuts the TCP socket without one.
void BrokerConnection::close() { state_->enqueue({Outgoing::Kind::Close, {}}); }
void BrokerConnection::drop() { state_->enqueue({Outgoing::Kind::Drop, {}}); }

bool BrokerConnection::wait_gone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->gone; });
}

bool BrokerConnection::gone() const {
  std::lock_guard lock(state_->mutex);
  return state_->gone;
}

// Plays the broker's side of a login: CONNECT, CONNACK, SUBSCRIBE, SUBACK. It answers false as
// soon as one of the two expected packets can't be had, and what was sent until then stays sent.
bool BrokerConnection::accept_login() {
  auto connect = receive_as<mqtt::Connect>();
  if (!connect) return false;
  send(FakeBroker::connack());
  auto subscribe = receive_as<mqtt::Subscribe>();
  if (!subscribe) return false;
  // One code 0 (granted, QoS 0) for each filter, so two filters give {0, 0}. The round brackets
  // matter: with braces the vector would hold the count and the 0 as its elements.
  send(FakeBroker::suback(subscribe->packet_id, std::vector<std::uint8_t>(subscribe->filters.size(), 0)));
  return true;
}

// Answers pings until the time is up or the client is gone. Other packets are taken off the inbox
// and ignored, though received() still lists them.
void BrokerConnection::serve_pings(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    auto p = receive(left);
    if (!p) {
      // An empty answer with the client still there is a time-out, which the loop condition
      // settles.
      if (gone()) return;
      continue;
    }
    if (std::holds_alternative<mqtt::Pingreq>(*p)) send(mqtt::Pingresp{});
  }
}

namespace {

// The WebSocket end of a client, the same for plain and TLS streams. The queue, the offset and the
// writing flag have no lock because only handlers on the single I/O thread touch them. Each
// pending operation holds a shared pointer to the session, which keeps it alive until its handler
// has run.
template <class WS>
class Session final : public BrokerConnection::State, public std::enable_shared_from_this<Session<WS>> {
 public:
  template <class... Args>
  explicit Session(Args&&... args) : ws_(std::forward<Args>(args)...), timer_(ws_.get_executor()) {}

  WS& ws() { return ws_; }

  // Starts the writer only when it is idle. Beast allows one message write at a time, so an item
  // that arrives during a write waits until done_one() gets to it.
  void enqueue(Outgoing item) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), item = std::move(item)]() mutable {
      self->queue_.push_back(std::move(item));
      if (!self->writing_) self->write_next();
    });
  }

  // Must run on the I/O thread, as the socket is not locked. Closing it makes the pending read
  // fail, and that failure is what reports the client as gone.
  void drop_now() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // A read stays pending for the whole life of the connection, also because Beast handles incoming
  // ping, pong and close frames only while reading.
  void read_loop() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->on_gone();
        return;
      }
      // Text messages are read and discarded; they don't count as decode failures.
      if (self->ws_.got_binary()) self->on_message(beast::buffers_to_string(self->buffer_.data()));
      // Beast appends to the buffer, so without this the next message would be delivered with the
      // old one in front of it.
      self->buffer_.consume(self->buffer_.size());
      self->read_loop();
    });
  }

 private:
  // The error is ignored on purpose of draining: after a failure the remaining items are still
  // tried and removed one by one, until the queue is empty.
  void done_one(beast::error_code) {
    queue_.pop_front();
    offset_ = 0;
    write_next();
  }

  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    // This reference stays valid while the write runs, since push_back on a deque doesn't move the
    // elements already in it. The item is popped only in done_one().
    Outgoing& o = queue_.front();
    auto self = this->shared_from_this();
    switch (o.kind) {
      case Outgoing::Kind::Binary:
      case Outgoing::Kind::Text:
        ws_.binary(o.kind == Outgoing::Kind::Binary);
        ws_.async_write(asio::buffer(o.data), [self](beast::error_code ec, std::size_t) { self->done_one(ec); });
        break;
      case Outgoing::Kind::Ping:
        ws_.async_ping({}, [self](beast::error_code ec) { self->done_one(ec); });
        break;
      case Outgoing::Kind::Trickle: trickle(); break;
      case Outgoing::Kind::Close:
        ws_.async_close(websocket::close_code::normal, [self](beast::error_code ec) { self->done_one(ec); });
        break;
      case Outgoing::Kind::Drop:
        drop_now();
        // Nothing asynchronous was started here, so the item is finished by hand.
        done_one({});
        break;
    }
  }

  // Sends one binary message in parts with a pause between them. With 5 bytes and a piece of 2 the
  // parts are 2, 2 and 1 bytes at offsets 0, 2 and 4, and only the last carries the fin flag.
  // Empty data gives a single empty final part.
  void trickle() {
    Outgoing& o = queue_.front();
    const std::size_t n = std::min(o.piece, o.data.size() - offset_);
    const bool fin = offset_ + n >= o.data.size();
    ws_.binary(true);
    auto self = this->shared_from_this();
    ws_.async_write_some(fin, asio::buffer(o.data.data() + offset_, n), [self, n, fin](beast::error_code ec, std::size_t) {
      // The item leaves the queue only after the last part or an error, so nothing else can be
      // sent in the middle of the message.
      if (ec || fin) return self->done_one(ec);
      self->offset_ += n;
      self->timer_.expires_after(self->queue_.front().gap);
      self->timer_.async_wait([self](beast::error_code) { self->trickle(); });
    });
  }

  WS ws_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  std::size_t offset_ = 0;
  bool writing_ = false;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using SecureWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

struct FakeBroker::Impl {
  // A certificate in the options switches the broker to TLS; without one it speaks plain
  // WebSocket.
  Impl(Script s, BrokerOptions o) : script(std::move(s)), options(std::move(o)), acceptor(io) {
    if (!options.cert_pem.empty()) {
      tls.emplace(ssl::context::tls_server);
      tls->use_certificate_chain(asio::buffer(options.cert_pem));
      tls->use_private_key(asio::buffer(options.key_pem), ssl::context::pem);
    }
    // Port 0 lets the system choose a free port, which can be read back only after the bind.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // The first accept is queued before the thread starts, so run() has work from the outset. The
    // guard then keeps it running even when no operation is pending.
    accept_next();
    guard.emplace(io.get_executor());
    io_thread = std::thread([this] { io.run(); });
  }

  // The order matters: refuse new clients, drop the present ones, join the scripts, then stop the
  // I/O thread. Stopping it earlier would leave scripts waiting for a gone signal that no handler
  // could deliver. A script that waits on something other than its client holds up destruction.
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    // Sockets may be touched on the I/O thread only. The droppers need no lock here because
    // start() fills the list on that same thread.
    asio::post(io, [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
      for (auto& d : droppers) d();
    });
    // Once stopping is set start() adds no more scripts, so this takes them all. They are joined
    // without the lock, which the I/O thread needs to turn late clients away.
    std::vector<std::thread> threads;
    {
      std::unique_lock lock(mutex);
      threads.swap(scripts);
    }
    // Scripts see their clients gone and end; the I/O thread keeps running until then.
    for (auto& t : threads) t.join();
    guard.reset();
    io.stop();
    io_thread.join();
    std::lock_guard lock(mutex);
    // The sessions' streams and timers belong to the I/O context, so the broker lets go of them
    // while it still exists.
    droppers.clear();
    connections.clear();
  }

  void accept_next() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      // An accept error, such as the one from closing the acceptor, ends the accept loop.
      if (ec) return;
      if (tls) {
        auto s = std::make_shared<Session<SecureWs>>(std::move(socket), *tls);
        s->ws().next_layer().async_handshake(ssl::stream_base::server, [this, s](beast::error_code ec) {
          if (ec) return failed();
          // Null when the client sent no server name, and a std::string can't be built from null.
          const char* name = SSL_get_servername(s->ws().next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
          read_upgrade(s, name ? name : "");
        });
      } else {
        read_upgrade(std::make_shared<Session<PlainWs>>(std::move(socket)), "");
      }
      // Asks for the next client without waiting for this one's handshake, so a slow client
      // doesn't block others.
      accept_next();
    });
  }

  void failed() {
    std::lock_guard lock(mutex);
    ++failed_handshakes;
  }

  // Reads the upgrade request itself instead of leaving that to Beast, so that the target, the
  // headers and the server name can be recorded for the test. The buffer and request are shared
  // pointers because they must outlive this call until the read completes.
  template <class WS>
  void read_upgrade(std::shared_ptr<Session<WS>> s, std::string sni) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto req = std::make_shared<bhttp::request<bhttp::string_body>>();
    bhttp::async_read(s->ws().next_layer(), *buffer, *req, [this, s, buffer, req, sni](beast::error_code ec, std::size_t) {
      if (ec || !websocket::is_upgrade(*req)) return failed();
      BrokerHandshake hs;
      hs.target = std::string(req->target());
      for (const auto& f : *req) hs.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      hs.sni = sni;
      // With an empty option the reply carries no subprotocol header at all.
      s->ws().set_option(websocket::stream_base::decorator([sub = options.answer_subprotocol](websocket::response_type& res) {
        if (!sub.empty()) res.set(bhttp::field::sec_websocket_protocol, sub);
      }));
      s->ws().async_accept(*req, [this, s, hs = std::move(hs)](beast::error_code ec) mutable {
        if (ec) return failed();
        start(s, std::move(hs));
      });
    });
  }

  // Registers a client whose handshakes are complete and starts its script thread. Its index is
  // the current size of the list, so clients are numbered in the order they get here, not in the
  // order they connected.
  template <class WS>
  void start(std::shared_ptr<Session<WS>> s, BrokerHandshake hs) {
    std::lock_guard lock(mutex);
    // The destructor may already have run the droppers, so a client arriving this late must be cut
    // off here.
    if (stopping) return s->drop_now();
    auto conn = std::make_shared<BrokerConnection>(connections.size(), std::move(hs), s);
    connections.push_back(conn);
    droppers.push_back([s] { s->drop_now(); });
    // A copy, since set_script() may replace the script while this one runs. An empty script means
    // the default: log in, then answer pings.
    Script run = script;
    scripts.emplace_back([conn, run] {
      if (run) {
        run(*conn);
      } else if (conn->accept_login()) {
        conn->serve_pings();
      }
    });
    s->read_loop();
    cv.notify_all();
  }

  Script script;
  BrokerOptions options;
  std::optional<ssl::context> tls;  // sessions refer to it: it goes after the I/O context
  asio::io_context io;
  tcp::acceptor acceptor;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::thread io_thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::condition_variable cv;
  bool stopping = false;
  std::vector<std::shared_ptr<BrokerConnection>> connections;
  // Each entry hides whether its session is plain or TLS.
  std::vector<std::function<void()>> droppers;
  std::vector<std::thread> scripts;
  std::size_t failed_handshakes = 0;
};

FakeBroker::FakeBroker(Script script, BrokerOptions options)
    : impl_(std::make_unique<Impl>(std::move(script), std::move(options))) {}

FakeBroker::~FakeBroker() = default;

std::uint16_t FakeBroker::port() const { return impl_->port; }

std::string FakeBroker::base_url() const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Affects clients that finish their handshake from now on; running scripts keep their own copy.
void FakeBroker::set_script(Script script) {
  std::lock_guard lock(impl_->mutex);
  impl_->script = std::move(script);
}

std::size_t FakeBroker::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

// Waits until client number i exists and answers null if the time runs out first. Entries stay in
// the list after a client leaves, so an index keeps its meaning.
std::shared_ptr<BrokerConnection> FakeBroker::connection(std::size_t i, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  impl_->cv.wait_for(lock, timeout, [&] { return impl_->connections.size() > i; });
  return i < impl_->connections.size() ? impl_->connections[i] : nullptr;
}

std::size_t FakeBroker::failed_handshakes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->failed_handshakes;
}

mqtt::Packet FakeBroker::connack(std::uint8_t reason, std::optional<std::string> server_reference) {
  mqtt::Connack c;
  c.reason_code = reason;
  if (server_reference) c.properties.add(mqtt::PropertyId::ServerReference, std::move(*server_reference));
  return c;
}

mqtt::Packet FakeBroker::suback(std::uint16_t packet_id, std::vector<std::uint8_t> codes) {
  mqtt::Suback s;
  s.packet_id = packet_id;
  s.reason_codes = std::move(codes);
  return s;
}

// The event type travels as an MQTT user property named "type", apart from the payload.
mqtt::Packet FakeBroker::event(std::string type, std::string payload, std::string topic) {
  mqtt::Publish p;
  p.topic = std::move(topic);
  p.properties.add_user("type", std::move(type));
  p.payload = std::move(payload);
  return p;
}

// ---- certificates ----

namespace {

struct Freer {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The context names both certificates because values such as "hash" and "keyid" are worked out
// from their keys.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // OpenSSL adds a copy, so the extension made above still has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Makes an unsigned certificate; without an issuer it names itself as issuer. The caller adds the
// extensions and signs last, because the signature covers them.
Owned<X509> make_cert(EVP_PKEY* key, const char* cn, X509* issuer, long serial) {
  Owned<X509> cert(X509_new());
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, to allow for small clock differences, until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

std::string pem_of(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // The memory still belongs to the BIO, so it is copied into the string before the BIO is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

// Makes a CA and a server certificate signed by it. The result holds both certificates and the
// server's key; the CA's key is dropped on return, so nothing more can be signed with it.
TestCertificate make_test_certificate(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) {
  Owned<EVP_PKEY> ca_key(EVP_EC_gen("P-256"));
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  check(ca_key && key, "key generation");

  auto ca = make_cert(ca_key.get(), "Quillbeat Test CA", nullptr, 1);
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The server certificate's "keyid" extension is taken from this one, so it must be in place
  // first.
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

  auto leaf = make_cert(key.get(), "quillbeat test broker", ca.get(), 2);
  std::string san;
  for (const auto& d : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  add_ext(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_ext(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid");
  if (!san.empty()) add_ext(leaf.get(), ca.get(), NID_subject_alt_name, san);
  check(X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) > 0, "leaf signature");

  return TestCertificate{pem_of(ca.get()), pem_of(leaf.get()), pem_of(key.get())};
}

}  // namespace qb::test
