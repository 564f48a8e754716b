/*
 * Runs a small blocking HTTP/1.1 server on the loopback address that stands in for remote services
 * in tests. One thread accepts clients and each client gets a worker thread, which reads a
 * request, records it, looks up a handler and writes the reply, over and over while the connection
 * is kept alive. Routes, recorded requests, counters and the socket list share one mutex, and
 * handlers run without it. Destruction wakes the acceptor, shuts the client sockets down and then
 * joins the workers.
 */
#include "quillbeat/test/fake_upstream.hpp"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "quillbeat/common/text.hpp"

namespace qb::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Parses "a=1&b=2" text. Empty pairs are skipped, a name without "=" gets an empty value, a pair
// that can't be decoded is left out, and the last duplicate wins: "a=1&&b&a=2" gives a = "2" and b
// = "".
std::map<std::string, std::string> decode_form(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = text::percent_decode(pair.substr(0, eq), true);
    auto value = eq == std::string_view::npos ? std::optional<std::string>("") : text::percent_decode(pair.substr(eq + 1), true);
    if (key && value) out[*key] = *value;
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> FakeRequest::form() const { return decode_form(body); }

FakeResponse FakeResponse::text(int status, std::string body, std::string content_type) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.add("Content-Type", std::move(content_type));
  return r;
}

FakeResponse FakeResponse::json(std::string body, int status) {
  return text(status, std::move(body), "application/json");
}

FakeResponse FakeResponse::redirect(std::string location, int status) {
  FakeResponse r;
  r.status = status;
  r.headers.add("Location", std::move(location));
  return r;
}

// Serves the data whole or, for a "bytes=" range, in part. With 1000 bytes and "bytes=200-299",
// begin is 200 and end is 300, so the reply is a 206 with "bytes 200-299/1000" and a length of
// 100.
FakeResponse FakeUpstream::ranged(const FakeRequest& request, std::shared_ptr<const std::string> data,
                                  std::string content_type) {
  FakeResponse r;
  r.headers.add("Content-Type", content_type);
  r.headers.add("Accept-Ranges", "bytes");
  const std::uint64_t size = data->size();
  std::uint64_t begin = 0, end = size;  // [begin, end)
  if (auto range = request.headers.find("range"); range && range->starts_with("bytes=")) {
    std::string_view spec = range->substr(6);
    auto dash = spec.find('-');
    auto first = text::parse_u64(spec.substr(0, dash));
    auto last = dash == std::string_view::npos ? std::nullopt : text::parse_u64(spec.substr(dash + 1));
    // A start at or past the end can't be served. For empty data that is true of every start, so
    // each "bytes=" request gets the 416.
    if (!first || *first >= size) {
      r.status = 416;
      r.headers.add("Content-Range", "bytes */" + std::to_string(size));
      return r;
    }
    begin = *first;
    // The header's last position is inclusive while end is exclusive, hence the 1. A last position
    // beyond the data is cut to its size, and a missing one means up to the end.
    end = last ? std::min<std::uint64_t>(*last + 1, size) : size;
    r.status = 206;
    r.headers.add("Content-Range",
                  "bytes " + std::to_string(begin) + "-" + std::to_string(end - 1) + "/" + std::to_string(size));
  }
  r.content_length = end - begin;
  // Copies of the response share this position, because a std::function copies what it captures. A
  // response that has been sent is therefore used up, and each request needs a fresh one.
  auto pos = std::make_shared<std::uint64_t>(begin);
  r.next_chunk = [data, pos, end]() -> std::optional<std::string> {
    if (*pos >= end) return std::nullopt;
    // Pieces are at most 256 KiB: 600 KiB goes out as 256, 256 and 88.
    const std::uint64_t n = std::min<std::uint64_t>(256 * 1024, end - *pos);
    std::string piece = data->substr(*pos, n);
    *pos += n;
    return piece;
  };
  return r;
}

struct FakeUpstream::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::pair<std::pair<std::string, std::string>, FakeHandler>> routes;
  FakeHandler fallback;
  std::vector<FakeRequest> recorded;
  int disconnects = 0;
  bool stopping = false;
  std::list<std::shared_ptr<tcp::socket>> sockets;
  std::list<std::thread> workers;

  // The first match wins and on() puts new routes in front, so a later registration overrides an
  // earlier one. The handler is returned by value so that it can run after the lock is released.
  FakeHandler find(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    for (const auto& [key, handler] : routes)
      if ((key.first == "*" || key.first == method) && key.second == path) return handler;
    return fallback;
  }

  // Called when a streamed reply can't be written because the client went away; plain replies
  // don't count.
  void note_disconnect() {
    std::lock_guard lock(mutex);
    ++disconnects;
    changed.notify_all();
  }

  static bool write_all(tcp::socket& s, std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(s, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // Answers false when the connection must end.
  bool answer(tcp::socket& socket, const FakeRequest& req, FakeResponse res, bool keep_alive) {
    if (res.delay.count() > 0) std::this_thread::sleep_for(res.delay);
    // Ends the connection without a single byte of reply, after the delay if there is one.
    if (res.drop_connection) return false;
    const bool head = req.method == "HEAD";
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " +
                      std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(res.status))) + "\r\n";
    for (const auto& [k, v] : res.headers.items) out += k + ": " + v + "\r\n";
    const bool streamed = static_cast<bool>(res.next_chunk);
    // A streamed body without a known length has to be chunked, as the client couldn't tell
    // otherwise where it ends on a connection that stays open.
    const bool chunked = streamed && !res.content_length;
    if (!res.headers.find("content-length")) {
      if (chunked)
        out += "Transfer-Encoding: chunked\r\n";
      else
        out += "Content-Length: " + std::to_string(streamed ? *res.content_length : res.body.size()) + "\r\n";
    }
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    if (!streamed) {
      // A HEAD reply announces the body's length but must not carry the body.
      if (!head) out += res.body;
      return write_all(socket, out);
    }
    if (!write_all(socket, out)) {
      note_disconnect();
      return false;
    }
    if (head) return true;
    while (auto piece = res.next_chunk()) {
      if (res.chunk_delay.count() > 0) std::this_thread::sleep_for(res.chunk_delay);
      // A chunk of size zero marks the end of a chunked body, so an empty piece must not be
      // written as one.
      if (piece->empty()) continue;
      std::string frame;
      if (chunked) {
        char size[32];
        // Chunk sizes are hexadecimal: a piece of 300 bytes is announced as "12c".
        std::snprintf(size, sizeof size, "%zx\r\n", piece->size());
        frame = size + *piece + "\r\n";
      } else {
        frame = std::move(*piece);
      }
      if (!write_all(socket, frame)) {
        note_disconnect();
        return false;
      }
    }
    if (chunked && !write_all(socket, "0\r\n\r\n")) return false;
    return true;
  }

  // Handles one client until it leaves, asks to close, or a reply ends the connection.
  void serve(std::shared_ptr<tcp::socket> socket) {
    // Lives outside the loop because a read may already take in bytes of the next request.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles one message only, so each request gets a new one.
      bhttp::request_parser<bhttp::string_body> parser;
      // 512 MiB, since Beast's default limit for request bodies is much too small for large
      // uploads.
      parser.body_limit(512u << 20);
      boost::system::error_code ec;
      bhttp::read(*socket, buffer, parser, ec);
      if (ec) break;
      auto& msg = parser.get();
      FakeRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      // "/a?x=1" gives the path "/a" and the query "x=1". The path is not percent-decoded, so
      // routes must be registered in the encoded form.
      auto q = req.target.find('?');
      req.path = req.target.substr(0, q);
      req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
      req.params = decode_form(req.query);
      for (const auto& field : msg) req.headers.add(std::string(field.name_string()), std::string(field.value()));
      req.body = msg.body();
      {
        // Recorded before the handler runs, so a handler that asks for the count finds its own
        // request included.
        std::lock_guard lock(mutex);
        recorded.push_back(req);
        changed.notify_all();
      }
      FakeHandler handler = find(req.method, req.path);
      FakeResponse res = handler ? handler(req) : FakeResponse::text(404, "not found");
      const bool keep_alive = msg.keep_alive();
      if (!answer(*socket, req, std::move(res), keep_alive) || !keep_alive) break;
    }
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
  }

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      // The stop check and the registration happen under one lock, so the destructor sees either
      // both the socket and its worker or neither.
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ec) continue;
      sockets.push_back(socket);
      workers.emplace_back([this, socket] { serve(socket); });
    }
  }
};

FakeUpstream::FakeUpstream() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(128);
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

// Blocking reads end only when their sockets are shut down, so that has to come before the joins.
// A handler still running is waited for, so one that blocks must be let go first.
FakeUpstream::~FakeUpstream() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  // Wake the acceptor with a connection of our own, then close every client socket.
  {
    boost::system::error_code ec;
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  impl_->accept_thread.join();
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& s : impl_->sockets) {
      boost::system::error_code ec;
      // Only shut down here; each worker closes its own socket on the way out.
      s->shutdown(tcp::socket::shutdown_both, ec);
    }
  }
  // Joined without the lock, which workers may still need to record a request or a disconnect.
  for (auto& t : impl_->workers) t.join();
}

std::uint16_t FakeUpstream::port() const { return impl_->port; }
std::string FakeUpstream::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeUpstream::on(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.insert(impl_->routes.begin(), {{std::move(method), std::move(path)}, std::move(handler)});
}

void FakeUpstream::on_any(FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::vector<FakeRequest> FakeUpstream::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t FakeUpstream::count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  for (const auto& r : impl_->recorded) n += r.path == path;
  return n;
}

std::optional<FakeRequest> FakeUpstream::last(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  for (auto it = impl_->recorded.rbegin(); it != impl_->recorded.rend(); ++it)
    if (it->path == path) return *it;
  return std::nullopt;
}

// Leaves the disconnect count alone, which keeps growing for the life of the server.
void FakeUpstream::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

int FakeUpstream::disconnects() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->disconnects;
}

// Waits for the total since the start, not for n further disconnects, and answers false on a
// time-out.
bool FakeUpstream::wait_for_disconnects(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->disconnects >= n; });
}

}  // namespace qb::test
