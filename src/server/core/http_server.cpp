// The HTTP/1.1 connection loop: one thread per connection, Beast's parser over the raw
// socket, replies written by hand (plain, or streamed through ReplyStream).

#include "core/http_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "core/json_reply.hpp"
#include "core/router.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

constexpr int kMaxConnections = 256;
constexpr int kIdleTimeoutMs = 75'000;
constexpr int kIoTimeoutMs = 75'000;
constexpr std::size_t kHeaderLimit = 64 * 1024;

// Blocking reads and writes on a socket with a poll time-out, in the shape Beast's
// synchronous algorithms expect.
class FdStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  void set_read_timeout(int ms) { read_timeout_ms_ = ms; }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      for (;;) {
        pollfd pfd{fd_, POLLIN, 0};
        int r = ::poll(&pfd, 1, read_timeout_ms_);
        if (r == 0) {
          ec = boost::asio::error::timed_out;
          return 0;
        }
        if (r < 0) {
          if (errno == EINTR) continue;
          ec = boost::system::error_code(errno, boost::system::system_category());
          return 0;
        }
        ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
          ec = boost::asio::error::eof;
          return 0;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        ec = boost::system::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
    return 0;
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  int fd_;
  int read_timeout_ms_ = kIdleTimeoutMs;
};

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      if (::poll(&pfd, 1, kIoTimeoutMs) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

std::string status_line(int status) {
  std::string reason(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
  if (reason.empty() || reason == "<unknown-status>") reason = "Status";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

std::string head_text(int status, const Headers& headers, const std::string& own_origin, bool allow_origin,
                      bool keep_alive) {
  std::string out = status_line(status);
  for (const auto& [k, v] : headers.items) {
    if (!text::is_safe_header_value(k) || !text::is_safe_header_value(v)) continue;
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  if (allow_origin) out += "Access-Control-Allow-Origin: " + own_origin + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  return out;
}

class ConnectionReply final : public ReplyStream {
 public:
  ConnectionReply(int fd, bool head, bool keep_alive, const std::string& own_origin)
      : fd_(fd), head_(head), keep_alive_(keep_alive), own_origin_(own_origin) {}

  bool begin(int status, const Headers& headers) override {
    if (begun_) return false;
    begun_ = true;
    Headers h = headers;
    bool allow = false;
    // The media proxy asks for the cross-origin header; it always carries the own origin.
    if (auto v = h.find("Access-Control-Allow-Origin")) {
      allow = true;
      std::erase_if(h.items, [](const auto& p) { return text::iequals(p.first, "Access-Control-Allow-Origin"); });
    }
    if (auto cl = h.find("content-length")) {
      declared_ = text::parse_u64(*cl);
      if (!declared_) {
        std::erase_if(h.items, [](const auto& p) { return text::iequals(p.first, "content-length"); });
      }
    }
    std::erase_if(h.items, [](const auto& p) {
      return text::iequals(p.first, "transfer-encoding") || text::iequals(p.first, "connection");
    });
    chunked_ = !declared_ && !head_ && status != 204 && status != 304;
    if (!declared_ && !chunked_) keep_alive_ = false;
    std::string out = head_text(status, h, own_origin_, allow, keep_alive_);
    if (chunked_) out += "Transfer-Encoding: chunked\r\n";
    out += "\r\n";
    ok_ = send_all(fd_, out);
    return ok_ && !head_;
  }

  bool write(std::string_view bytes) override {
    if (!ok_ || !begun_ || head_) return false;
    if (bytes.empty()) return true;
    if (chunked_) {
      char size[24];
      int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
      ok_ = send_all(fd_, std::string_view(size, static_cast<std::size_t>(n))) && send_all(fd_, bytes) &&
            send_all(fd_, "\r\n");
    } else {
      ok_ = send_all(fd_, bytes);
    }
    written_ += bytes.size();
    return ok_;
  }

  bool finish() override {
    if (!ok_ || !begun_) return false;
    if (chunked_) ok_ = send_all(fd_, "0\r\n\r\n");
    finished_ = ok_;
    return ok_;
  }

  bool peer_closed() override {
    pollfd pfd{fd_, POLLRDHUP, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
    return !ok_;
  }

  bool head_only() const override { return head_; }

  bool begun() const { return begun_; }
  // The connection may carry another request only when the reply ended cleanly.
  bool reusable() const {
    if (!ok_ || !keep_alive_) return false;
    // A chunked body left without its last chunk tells the page the reply broke off.
    if (chunked_ && !finished_) return false;
    if (declared_ && !head_) return written_ == *declared_;
    return true;
  }

 private:
  int fd_;
  bool head_;
  bool keep_alive_;
  const std::string& own_origin_;
  bool begun_ = false;
  bool ok_ = true;
  bool chunked_ = false;
  bool finished_ = false;
  std::optional<std::uint64_t> declared_;
  std::uint64_t written_ = 0;
};

bool is_state_changing(const Route& route, std::string_view method) {
  return route.methods == Methods::Any || (method != "GET" && method != "HEAD");
}

}  // namespace

struct HttpServer::Impl {
  int listener_fd;
  StatePtr state;
  std::uint16_t port;
  Router router = build_router();
  std::string host_ip, host_name;

  std::mutex mutex;
  std::condition_variable idle;
  std::set<int> open_fds;
  int active = 0;
  std::atomic<bool> stopping{false};

  bool host_allowed(std::optional<std::string_view> host) const {
    if (!host) return false;
    return *host == host_ip || text::iequals(*host, host_name);
  }

  bool origin_allowed(const Request& req) const {
    if (auto site = req.header("sec-fetch-site"); site && text::iequals(*site, "cross-site")) return false;
    if (auto origin = req.header("origin")) {
      return *origin == state->own_origin || text::iequals(*origin, "http://" + host_name);
    }
    return true;
  }

  // Answers the reply for requests refused before their handler runs.
  std::optional<Response> screen(Request& req, const RouteMatch* match) const {
    if (!host_allowed(req.header("host"))) return json_error(403, json{{"error", "FORBIDDEN_HOST"}});
    if (!match) return Response::empty(404);
    const Route& route = *match->route;
    if (is_state_changing(route, req.method) && !origin_allowed(req))
      return json_error(403, json{{"error", "FORBIDDEN_ORIGIN"}});
    if (route.methods == Methods::Get && req.method != "GET" && req.method != "HEAD") {
      Response r = Response::empty(405);
      r.headers.add("Allow", "GET,HEAD");
      return r;
    }
    auto q = req.target.find('?');
    auto query = decode_query(q == std::string::npos ? std::string_view() : std::string_view(req.target).substr(q + 1));
    if (!query) return Response::text(400, "Failed to deserialize query string");
    req.query = std::move(*query);
    if (!match->raw_capture.empty()) {
      auto capture = decode_path_capture(match->raw_capture);
      if (!capture) return Response::text(400, "Invalid URL: path is not valid UTF-8");
      req.path_param = std::move(*capture);
    }
    return std::nullopt;
  }

  void serve_connection(int fd) {
    FdStream stream(fd);
    beast::flat_buffer buffer;
    for (;;) {
      if (stopping) break;
      stream.set_read_timeout(kIdleTimeoutMs);
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(boost::none);
      boost::system::error_code ec;
      bhttp::read_header(stream, buffer, parser, ec);
      if (ec) {
        if (ec != bhttp::error::end_of_stream && ec != boost::asio::error::eof && ec != boost::asio::error::timed_out &&
            ec != boost::asio::error::connection_reset) {
          std::string bad = status_line(400) + "Content-Length: 0\r\nConnection: close\r\n\r\n";
          send_all(fd, bad);
        }
        break;
      }
      stream.set_read_timeout(kIoTimeoutMs);

      Request req;
      const auto& head = parser.get();
      req.method = std::string(head.method_string());
      req.target = std::string(head.target());
      req.path = req.target.substr(0, req.target.find('?'));
      for (const auto& field : head) req.headers.add(std::string(field.name_string()), std::string(field.value()));
      bool keep_alive = head.keep_alive();
      const bool has_body = parser.chunked() || parser.content_length().value_or(0) > 0;

      auto match = router.match(req.path);
      std::optional<Response> early = screen(req, match ? &*match : nullptr);
      bool body_read = !has_body;
      if (!early) {
        const std::size_t limit = match->route->body_limit;
        if (parser.content_length() && *parser.content_length() > limit) {
          req.body_too_large = true;
        } else if (has_body) {
          // Clients that announce a body with "Expect: 100-continue" wait for this first.
          if (auto expect = req.header("expect"); expect && text::iequals(*expect, "100-continue"))
            send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
          parser.body_limit(limit);
          bhttp::read(stream, buffer, parser, ec);
          if (ec == bhttp::error::body_limit) {
            req.body_too_large = true;
          } else if (ec) {
            break;
          } else {
            req.body = std::move(parser.get().body());
            body_read = true;
          }
        }
      }
      if (!body_read) keep_alive = false;

      const bool head_only = req.method == "HEAD";
      ConnectionReply reply(fd, head_only, keep_alive, state->own_origin);
      Response res;
      if (early) {
        res = std::move(*early);
      } else {
        req.stream = &reply;
        try {
          res = match->route->handler(state, req);
        } catch (const std::exception& e) {
          // A handler fault must not take the connection thread (or the process) down.
          res = error_response(500, "INTERNAL_ERROR");
        }
      }

      bool reusable;
      if (res.streamed || reply.begun()) {
        if (!reply.begun()) break;
        reusable = reply.reusable();
      } else {
        std::string out = head_text(res.status, res.headers, state->own_origin, res.allow_own_origin, keep_alive);
        out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n\r\n";
        if (!head_only) out += res.body;
        reusable = send_all(fd, out) && keep_alive;
      }
      if (!reusable) {
        if (!body_read) drain(fd);
        break;
      }
    }
  }

  // Gives the peer a moment to read our reply before the close, so an unread request body
  // does not turn into a reset that swallows the reply.
  static void drain(int fd) {
    ::shutdown(fd, SHUT_WR);
    char buf[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 200) <= 0) continue;
      if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
  }

  void run_connection(int fd) {
    serve_connection(fd);
    ::close(fd);
    std::lock_guard lock(mutex);
    open_fds.erase(fd);
    --active;
    idle.notify_all();
  }
};

void ServerControl::stop() {
  stopping_ = true;
  if (HttpServer* s = server_.load()) s->stop();
}

HttpServer::HttpServer(int listener_fd, StatePtr state, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->listener_fd = listener_fd;
  impl_->state = std::move(state);
  impl_->port = port;
  impl_->host_ip = "127.0.0.1:" + std::to_string(port);
  impl_->host_name = "localhost:" + std::to_string(port);
}

HttpServer::~HttpServer() {
  stop();
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait(lock, [&] { return impl_->active == 0; });
  if (impl_->listener_fd >= 0) {
    ::close(impl_->listener_fd);
    impl_->listener_fd = -1;
  }
}

std::expected<void, std::string> HttpServer::serve(ServerControl* control) {
  if (control) {
    control->server_ = this;
    if (control->stopping()) stop();
  }
  // The listener was handed over in non-blocking mode; accept blocks in poll instead.
  for (;;) {
    if (impl_->stopping) break;
    pollfd pfd{impl_->listener_fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, 500);
    if (r < 0 && errno != EINTR) {
      if (control) control->server_ = nullptr;
      return std::unexpected(std::string("accept failed: ") + std::strerror(errno));
    }
    if (r <= 0) continue;
    int fd = ::accept4(impl_->listener_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (impl_->stopping) break;
      if (control) control->server_ = nullptr;
      return std::unexpected(std::string("accept failed: ") + std::strerror(errno));
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard lock(impl_->mutex);
      if (impl_->active >= kMaxConnections || impl_->stopping) {
        ::close(fd);
        continue;
      }
      ++impl_->active;
      impl_->open_fds.insert(fd);
    }
    std::thread([impl = impl_.get(), fd] { impl->run_connection(fd); }).detach();
  }
  if (control) control->server_ = nullptr;
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait(lock, [&] { return impl_->active == 0; });
  return {};
}

void HttpServer::stop() {
  impl_->stopping = true;
  std::lock_guard lock(impl_->mutex);
  // Wakes the accept loop's poll at once; the listener is closed when the server goes.
  if (impl_->listener_fd >= 0) ::shutdown(impl_->listener_fd, SHUT_RDWR);
  for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace qb::server
