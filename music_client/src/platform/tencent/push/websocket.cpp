/*
 * Runs a WebSocket client whose socket work happens on one private I/O thread, while callers use
 * blocking calls from their own threads. Connecting checks the address and headers, builds a plain
 * or TLS connection, starts the thread and waits for the chain of look-up, TCP, TLS and upgrade to
 * finish. After that a self-renewing read puts messages into a mutex-guarded queue, which callers
 * drain with a deadline. Sends are posted to the I/O thread one at a time and waited for. One
 * final Closed or Failed message marks the end of the stream, and closing joins the thread.
 */
#include "music_client/websocket.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "quillbeat/common/text.hpp"

namespace qb::music::push {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The parsed address. The host is kept bare for name look-up and certificate checks, while
// host_header holds the form sent in the upgrade request, with brackets and a non-default port.
struct Target {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string path;
};

// Cuts the address from the left: scheme, authority up to the first slash, then the path with any
// query. Under wss, authority host:8443 gives the Host header host:8443, whereas host:443 gives
// just host. Failures come back as text, which the caller turns into InvalidRequest.
std::expected<Target, std::string> parse_url(std::string_view url) {
  Target t;
  if (url.starts_with("wss://")) {
    t.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::unexpected("address must start with ws:// or wss://");
  }
  // With no slash, find returns npos, so the whole rest is the authority and the path becomes "/".
  // A query that follows the host directly stays in the authority and is refused by the host
  // character check.
  const auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  if (authority.empty()) return std::unexpected("address has no host");
  // Where char is signed, bytes above 0x7F are negative and fall under the first test; where it is
  // unsigned, the second test catches them.
  for (char c : path) {
    // Only visible ASCII goes into the request line.
    if (c <= 0x20 || c >= 0x7F) return std::unexpected("address path has a character that must be escaped");
  }
  std::string_view host = authority;
  std::string_view port;
  // Brackets keep the colons of an IPv6 host apart from the port colon. For [a::b]:9000 the
  // bracket closes at index 5, so the host is the 4 characters a::b and the rest is :9000.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("address has a broken IPv6 host");
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::unexpected("address has a broken port");
      port = rest.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected("address has no host");
  // The colon is allowed here for IPv6 hosts. Spaces, line breaks, @ and ? are refused, so the
  // host cannot carry extra text into the Host header.
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':';
    if (!ok) return std::unexpected("address host has an invalid character");
  }
  const std::string_view default_port = t.tls ? "443" : "80";
  // A missing port and a bare trailing colon both end up here and take the default, so
  // port.front() below never sees an empty view.
  if (port.empty()) port = default_port;
  auto port_number = text::parse_u64(port);
  if (!port_number || *port_number == 0 || *port_number > 65535 || port.front() == '+')
    return std::unexpected("address has an invalid port");
  t.host = std::string(host);
  // The port is rebuilt from its number, so the comparison with the default works on the plain
  // decimal form rather than on the caller's spelling.
  t.port = std::to_string(*port_number);
  t.host_header = std::string(authority.front() == '[' ? "[" + t.host + "]" : t.host);
  if (t.port != default_port) t.host_header += ":" + t.port;
  t.path = std::string(path);
  return t;
}

// True if the host parses as an IPv4 or bare IPv6 address. It decides which identity the TLS
// certificate is checked against.
bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// The connection's shared half: the queue of incoming messages and the I/O thread.
struct WebSocketClient::Impl {
  explicit Impl(std::chrono::milliseconds close_timeout) : close_timeout_(close_timeout) {}
  virtual ~Impl() = default;

  // Connects and starts reading; blocks the calling thread.
  virtual std::expected<void, WebSocketError> connect(const Target& target, const WebSocketOptions& options) = 0;
  virtual void start_send(std::shared_ptr<std::string> data, std::function<void(beast::error_code)> done) = 0;
  virtual void start_close() = 0;  // on the I/O thread
  virtual void abort() = 0;        // on the I/O thread: drop the socket at once

  // The work guard keeps run() from returning while no handler is pending. Without it the thread
  // could exit before the first connect step is posted.
  void start_thread() {
    guard_.emplace(io_.get_executor());
    thread_ = std::thread([this] { io_.run(); });
  }

  // Ends everything and joins the I/O thread; idempotent.
  void shutdown() {
    // Joining makes the thread no longer joinable, so a second call returns here, as does a call
    // after a connect that failed before the thread started. It must not run on the I/O thread,
    // which would then wait for itself.
    if (!thread_.joinable()) return;
    asio::post(io_, [this] { start_close(); });
    // Dropping the guard lets run() return once the last handler has finished, so the join waits
    // for the close handshake or its timeout.
    guard_.reset();
    thread_.join();
    // Nothing runs any more; whoever asks sees the end.
    push({WebSocketMessage::Kind::Failed, "connection closed"});
  }

  // Holds the rule that a Closed or Failed message is the last one in the queue. The first such
  // message wins: if the reader has already reported Closed, the Failed pushed by shutdown is
  // dropped.
  void push(WebSocketMessage message) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      if (message.kind == WebSocketMessage::Kind::Closed || message.kind == WebSocketMessage::Kind::Failed)
        ended_ = true;
      queue_.push_back(std::move(message));
    }
    cv_.notify_all();
  }

  // Waits until a message is queued or the deadline passes; a message already queued is returned
  // even when the deadline is in the past. The front is copied, not moved, because a terminal
  // message has to remain intact for later calls.
  std::optional<WebSocketMessage> next(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    WebSocketMessage m = queue_.front();
    // The end of the stream stays in the queue so every later read sees it too.
    const bool terminal = m.kind == WebSocketMessage::Kind::Closed || m.kind == WebSocketMessage::Kind::Failed;
    if (!terminal) queue_.pop_front();
    return m;
  }

  // Turns true as soon as the final message is queued, so earlier messages may still be waiting
  // for next() at that point.
  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  std::expected<void, WebSocketError> send(std::string data, std::chrono::milliseconds timeout) {
    // Held until the write has completed, because the stream allows only one write in flight. A
    // waiting sender's timeout starts only after it gets this lock.
    std::lock_guard send_lock(send_mutex_);
    if (ended()) return std::unexpected(WebSocketError{WebSocketError::Kind::SendFailed, "connection closed"});
    auto payload = std::make_shared<std::string>(std::move(data));
    // The promise is shared between this call and the posted handler, so it lives until both are
    // done with it.
    auto result = std::make_shared<std::promise<beast::error_code>>();
    auto future = result->get_future();
    asio::post(io_, [this, payload, result] {
      start_send(payload, [result](beast::error_code ec) { result->set_value(ec); });
    });
    if (future.wait_for(timeout) != std::future_status::ready) {
      // A peer that does not take our bytes gets no second chance: the connection goes.
      asio::post(io_, [this] { abort(); });
      // Aborting the socket makes the pending write finish with an error, and this waits for that
      // before the send lock is released. The result is not examined: a write that completes just
      // after the timeout is still reported as SendTimeout.
      future.wait();
      push({WebSocketMessage::Kind::Failed, "send timed out"});
      return std::unexpected(WebSocketError{WebSocketError::Kind::SendTimeout, "timed out"});
    }
    if (auto ec = future.get()) {
      return std::unexpected(WebSocketError{WebSocketError::Kind::SendFailed, ec.message()});
    }
    return {};
  }

  // Declared in the base so that it is built before, and destroyed after, the stream, resolver and
  // timer that Connection ties to it.
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::thread thread_;
  std::chrono::milliseconds close_timeout_;
  std::mutex send_mutex_;
  // Guards queue_ and ended_ only. It is separate from send_mutex_ so that reading and queueing go
  // on while a send is waiting.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<WebSocketMessage> queue_;
  bool ended_ = false;
};

namespace {

// Implements the connection for a plain TCP stream or a TLS stream over it. Stream options are set
// before the thread starts; from then on the stream, timer and flags are touched only by handlers
// on the I/O thread, which is why they need no lock.
template <class Stream>
class Connection : public WebSocketClient::Impl {
 public:
  template <class... Args>
  explicit Connection(std::chrono::milliseconds close_timeout, Args&&... args)
      : Impl(close_timeout), ws_(io_, std::forward<Args>(args)...), resolver_(io_), timer_(io_) {}

  // The shutdown has to happen here, while the stream and the virtual functions used by posted
  // handlers still exist. Left to the base destructor, the running thread would outlive both.
  ~Connection() override { shutdown(); }

  static constexpr bool tls = !std::is_same_v<Stream, beast::tcp_stream>;

  // Sets up the stream, then runs the asynchronous chain and blocks on a future for its single
  // result. On failure the thread is already joined when this returns.
  std::expected<void, WebSocketError> connect(const Target& target, const WebSocketOptions& options) override {
    if constexpr (tls) {
      SSL* ssl = ws_.next_layer().native_handle();
      if (is_ip_literal(target.host)) {
        // Certificates name addresses in the IP SAN; SNI carries host names only.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str()) != 1)
          return std::unexpected(WebSocketError{WebSocketError::Kind::InvalidRequest, "cannot check the host address"});
      } else {
        // SNI tells the server which certificate to present, and SSL_set1_host makes verification
        // require that name. Both must be set before the handshake.
        if (SSL_set_tlsext_host_name(ssl, target.host.c_str()) != 1 || SSL_set1_host(ssl, target.host.c_str()) != 1)
          return std::unexpected(WebSocketError{WebSocketError::Kind::InvalidRequest, "cannot set the TLS host name"});
      }
    }
    // A larger incoming message fails the read, which ends the connection as Failed.
    ws_.read_message_max(options.max_message_bytes);
    ws_.auto_fragment(false);
    websocket::stream_base::timeout limits{};
    // Beast's own timers are switched off, including the one for its closing handshake. Limits
    // come from timer_ for connecting and closing and from the callers' timeouts; a silent peer is
    // not detected here.
    limits.handshake_timeout = websocket::stream_base::none();
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    // The decorator is stored in the stream, so it captures copies of the sub-protocol and headers
    // instead of references to the caller's options.
    ws_.set_option(websocket::stream_base::decorator(
        [sub = options.subprotocol, headers = options.headers](websocket::request_type& req) {
          if (!sub.empty()) req.insert(beast::http::field::sec_websocket_protocol, sub);
          for (const auto& [name, value] : headers) req.insert(name, value);
        }));
    // Runs during reads on the I/O thread. Pings and pongs become empty Control messages, while a
    // close frame is left out because the read handler reports the end.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) push({WebSocketMessage::Kind::Control, {}});
    });

    std::promise<std::expected<void, WebSocketError>> done;
    auto future = done.get_future();
    start_thread();
    // The handlers refer to the caller's target, options and done, which stay alive because this
    // function waits on the future below. One timer covers all stages together, not each stage
    // separately.
    asio::post(io_, [&] {
      timer_.expires_after(options.connect_timeout);
      timer_.async_wait([this](beast::error_code ec) {
        // The expiry may already be queued when the timer is cancelled, and then arrives without
        // an error; connect_done_ keeps it from closing a connection that has just succeeded.
        if (ec || connect_done_) return;
        timed_out_ = true;
        resolver_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
      });
      // Shared failure exit, copied into each stage's handler. A timeout takes precedence over the
      // error code, since cancelling the work makes the stage report a mere abort.
      auto fail = [this, &done](const char* stage, beast::error_code ec) {
        connect_done_ = true;
        timer_.cancel();
        if (timed_out_) {
          done.set_value(std::unexpected(WebSocketError{WebSocketError::Kind::ConnectTimeout, "timed out"}));
        } else {
          done.set_value(std::unexpected(
              WebSocketError{WebSocketError::Kind::ConnectFailed, std::string(stage) + ": " + ec.message()}));
        }
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
      };
      resolver_.async_resolve(target.host, target.port, [this, &target, &options, &done, fail](
                                                            beast::error_code ec, tcp::resolver::results_type results) {
        // The timed_out_ test also covers a stage that succeeded just before the timer ran: ec is
        // then clear, yet the chain must stop. The later stages repeat it for the same reason.
        if (ec || timed_out_) return fail("name look-up", ec);
        beast::get_lowest_layer(ws_).async_connect(results, [this, &target, &options, &done, fail](
                                                                beast::error_code ec, const tcp::endpoint&) {
          if (ec || timed_out_) return fail("connect", ec);
          auto upgrade = [this, &target, &options, &done, fail] {
            ws_.async_handshake(response_, target.host_header, target.path,
                                [this, &options, &done, fail](beast::error_code ec) {
                                  if (ec || timed_out_) return fail("upgrade", ec);
                                  connect_done_ = true;
                                  timer_.cancel();
                                  // The server has to echo the requested sub-protocol exactly. If
                                  // none was requested, its answer is not checked.
                                  if (!options.subprotocol.empty() &&
                                      response_[beast::http::field::sec_websocket_protocol] != options.subprotocol) {
                                    beast::error_code ignored;
                                    beast::get_lowest_layer(ws_).socket().close(ignored);
                                    done.set_value(std::unexpected(WebSocketError{
                                        WebSocketError::Kind::ConnectFailed,
                                        "server did not accept sub-protocol " + options.subprotocol}));
                                    return;
                                  }
                                  // The waiting caller may leave connect() from here on, so the
                                  // read that follows uses only members and none of the captured
                                  // references.
                                  done.set_value({});
                                  read_next();
                                });
          };
          if constexpr (tls) {
            ws_.next_layer().async_handshake(ssl::stream_base::client,
                                             [upgrade, fail, this](beast::error_code ec) {
                                               if (ec || timed_out_) return fail("TLS handshake", ec);
                                               upgrade();
                                             });
          } else {
            upgrade();
          }
        });
      });
    });
    auto result = future.get();
    if (!result) shutdown();
    return result;
  }

  void start_send(std::shared_ptr<std::string> data, std::function<void(beast::error_code)> done) override {
    ws_.binary(true);
    // asio::buffer only points at the bytes, so the handler holds the shared string to keep them
    // alive until the write completes.
    ws_.async_write(asio::buffer(*data), [data, done = std::move(done)](beast::error_code ec, std::size_t) { done(ec); });
  }

  void start_close() override {
    if (closing_) return;
    closing_ = true;
    // With the stream not open or the read loop over, there is no close handshake to wait for, so
    // the socket is dropped directly.
    if (!ws_.is_open() || reading_ended_) {
      abort();
      return;
    }
    timer_.expires_after(close_timeout_);
    // Cancelling the timer calls this with an error and does nothing; only a real expiry aborts,
    // which also makes the pending close finish.
    timer_.async_wait([this](beast::error_code ec) {
      if (!ec) abort();
    });
    ws_.async_close(websocket::close_code::normal, [this](beast::error_code) {
      // The pending read finishes with the close; the socket goes either way.
      timer_.cancel();
      abort();
    });
  }

  // Closing the socket makes pending reads and writes complete with errors, which is what lets
  // their waiters go on. It may run repeatedly, as errors from an already closed socket are
  // ignored.
  void abort() override {
    beast::error_code ignored;
    timer_.cancel();
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // Keeps one read in flight by starting the next from its own handler, after the message is
  // queued, so arrival order is kept. Any error ends the loop for good.
  void read_next() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        reading_ended_ = true;
        // A connection ended without a close frame, seen as eof, counts as Closed just like a
        // proper close.
        if (ec == websocket::error::closed || ec == asio::error::eof) {
          push({WebSocketMessage::Kind::Closed, {}});
        } else {
          push({WebSocketMessage::Kind::Failed, ec == asio::error::operation_aborted ? "connection closed" : ec.message()});
        }
        // During a local close the socket still belongs to the pending async_close, whose handler
        // aborts it afterwards.
        if (!closing_) abort();
        return;
      }
      WebSocketMessage m;
      m.kind = ws_.got_binary() ? WebSocketMessage::Kind::Binary : WebSocketMessage::Kind::Text;
      m.data = beast::buffers_to_string(buffer_.data());
      // The text has been copied out, so the buffer is emptied; otherwise the next message would
      // be appended to this one.
      buffer_.consume(buffer_.size());
      push(std::move(m));
      read_next();
    });
  }

  websocket::stream<Stream> ws_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  websocket::response_type response_;
  beast::flat_buffer buffer_;
  bool timed_out_ = false;
  bool connect_done_ = false;
  bool closing_ = false;
  bool reading_ended_ = false;
};

// Builds the client context before any network use, so an unreadable CA file is an InvalidRequest.
// The extra file adds to the system's default roots and does not replace them.
std::expected<ssl::context, WebSocketError> make_tls_context(const WebSocketOptions& options) {
  ssl::context ctx(ssl::context::tls_client);
  beast::error_code ec;
  ctx.set_default_verify_paths(ec);
  if (options.extra_ca_file) {
    ctx.load_verify_file(options.extra_ca_file->string(), ec);
    if (ec)
      return std::unexpected(WebSocketError{WebSocketError::Kind::InvalidRequest, "cannot read the extra CA file"});
  }
  // Makes the handshake fail when the certificate chain or the host set in connect() does not
  // verify.
  ctx.set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  return ctx;
}

// The TLS context must outlive the stream that refers to it, so it sits in a base built first.
struct TlsHolder {
  explicit TlsHolder(ssl::context ctx) : ctx(std::move(ctx)) {}
  ssl::context ctx;
};

// Bases are built in the order listed and destroyed in reverse, so TlsHolder must stay first for
// the context to exist throughout the stream's life.
class SecureConnection final : private TlsHolder, public Connection<beast::ssl_stream<beast::tcp_stream>> {
 public:
  SecureConnection(std::chrono::milliseconds close_timeout, ssl::context ctx)
      : TlsHolder(std::move(ctx)), Connection(close_timeout, TlsHolder::ctx) {}
};
}  // namespace

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Can block for up to about the close timeout while the peer answers the close handshake.
WebSocketClient::~WebSocketClient() { close(); }

// Checks all caller input before creating a connection, so InvalidRequest from these checks means
// nothing was sent. A client object exists only once the upgrade has succeeded.
std::expected<std::unique_ptr<WebSocketClient>, WebSocketError> WebSocketClient::connect(const WebSocketOptions& options) {
  auto target = parse_url(options.url);
  if (!target) return std::unexpected(WebSocketError{WebSocketError::Kind::InvalidRequest, target.error()});
  if (!text::is_safe_header_value(options.subprotocol))
    return std::unexpected(WebSocketError{WebSocketError::Kind::InvalidRequest, "unsafe sub-protocol"});
  for (const auto& [name, value] : options.headers) {
    // A colon, space or control character in a name would change how the header line is split, so
    // such names are refused along with empty ones.
    bool token = !name.empty();
    for (char c : name)
      if (c <= 0x20 || c >= 0x7F || c == ':') token = false;
    if (!token) return std::unexpected(WebSocketError{WebSocketError::Kind::InvalidRequest, "invalid header name"});
    if (!text::is_safe_header_value(value))
      return std::unexpected(WebSocketError{WebSocketError::Kind::InvalidRequest, "unsafe value in header " + name});
  }
  std::unique_ptr<Impl> impl;
  if (target->tls) {
    auto ctx = make_tls_context(options);
    if (!ctx) return std::unexpected(ctx.error());
    impl = std::make_unique<SecureConnection>(options.close_timeout, std::move(*ctx));
  } else {
    impl = std::make_unique<Connection<beast::tcp_stream>>(options.close_timeout);
  }
  if (auto ok = impl->connect(*target, options); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(impl)));
}

std::optional<WebSocketMessage> WebSocketClient::next(Clock::time_point deadline) { return impl_->next(deadline); }

std::expected<void, WebSocketError> WebSocketClient::send_binary(std::string data, std::chrono::milliseconds timeout) {
  return impl_->send(std::move(data), timeout);
}

bool WebSocketClient::ended() const { return impl_->ended(); }

// The implementation object is kept, so after closing next() still delivers the queued messages
// and then repeats the final one.
void WebSocketClient::close() {
  if (impl_) impl_->shutdown();
}

}  // namespace qb::music::push
