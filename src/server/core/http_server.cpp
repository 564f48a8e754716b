// The HTTP/1.1 transport. One event thread accepts connections and gathers request heads
// without a thread per connection, so idle and slow clients cost a socket and a small buffer,
// never a thread. A complete head goes to a bounded pool of threads that run Beast's parser
// for the body, the route, and the reply (plain, or streamed through ReplyStream). Between
// requests a thread keeps its connection while nobody waits for a thread; otherwise the
// connection goes back to the event thread.

#include "core/http_server.hpp"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "core/body_budget.hpp"
#include "core/chunked_body.hpp"
#include "core/dispatch.hpp"
#include "core/json_reply.hpp"
#include "core/router.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr int kWorkerNice = 5;  // request threads run this much nicer than the event thread

std::mutex limits_mutex;
ConnectionLimits current_limits;

int ms_until(Clock::time_point when, Clock::time_point now) {
  const auto left = std::chrono::duration_cast<milliseconds>(when - now).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// A peer sending a body or reading a reply must keep up an average of `min_rate` bytes per
// second once the grace period is over; a trickle cannot hold a thread for ever.
struct RateGuard {
  Clock::time_point start = Clock::now();
  std::size_t min_rate;
  milliseconds grace;
  std::uint64_t bytes = 0;

  bool too_slow(Clock::time_point now) const {
    const double over = std::chrono::duration<double>(now - start - grace).count();
    return over > 0 && static_cast<double>(bytes) < over * static_cast<double>(min_rate);
  }
};

// Waits for `events` on fd until the deadline or a failing rate guard; answers false then.
bool wait_for(int fd, short events, Clock::time_point deadline, const RateGuard* guard) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline || (guard && guard->too_slow(now))) return false;
    int wait = ms_until(deadline, now);
    if (guard) wait = std::min(wait, 1000);
    pollfd pfd{fd, events, 0};
    const int r = ::poll(&pfd, 1, wait);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Reads from a (non-blocking) socket in the shape Beast's synchronous algorithms expect,
// failing with timed_out at the deadline or when the rate guard fails.
class FdStream {
 public:
  FdStream(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  void set_guard(RateGuard* guard) { guard_ = guard; }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      for (;;) {
        ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        if (n > 0) {
          if (guard_) guard_->bytes += static_cast<std::uint64_t>(n);
          return static_cast<std::size_t>(n);
        }
        if (n == 0) {
          ec = boost::asio::error::eof;
          return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          ec = boost::system::error_code(errno, boost::system::system_category());
          return 0;
        }
        if (!wait_for(fd_, POLLIN, deadline_, guard_)) {
          ec = boost::asio::error::timed_out;
          return 0;
        }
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
  Clock::time_point deadline_;
  RateGuard* guard_ = nullptr;
};

// Writes everything, waiting at most `stall` for the reader each time the socket is full, and
// holding the reader to the rate guard when there is one.
bool send_all(int fd, std::string_view data, milliseconds stall, RateGuard* guard = nullptr) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      if (guard) guard->bytes += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, Clock::now() + stall, guard)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Where the blank line after the headers ends; SIZE_MAX while it has not arrived.
std::size_t head_end(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  std::string_view bytes(static_cast<const char*>(data.data()), data.size());
  const auto at = bytes.find("\r\n\r\n");
  return at == std::string_view::npos ? SIZE_MAX : at + 4;
}

// A request head has arrived whole once the blank line after the headers is in.
bool head_complete(const beast::flat_buffer& buffer) { return head_end(buffer) != SIZE_MAX; }

// Just enough of a head to tell whether the page sent it (for its reserved threads).
Request sketch_head(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  std::string_view bytes(static_cast<const char*>(data.data()), data.size());
  bytes = bytes.substr(0, bytes.find("\r\n\r\n"));
  Request out;
  bool first = true;
  while (!bytes.empty()) {
    const auto end = bytes.find("\r\n");
    std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 2);
    if (first) {
      first = false;
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.headers.add(std::string(text::trim(line.substr(0, colon))), std::string(text::trim(line.substr(colon + 1))));
  }
  return out;
}

enum class BodyRead { Whole, TooLarge, Bad, Gone };

// A body framed by Content-Length, through Beast's parser.
BodyRead read_sized(FdStream& stream, beast::flat_buffer& buffer, bhttp::request_parser<bhttp::string_body>& parser,
                    std::string& body, std::size_t limit) {
  boost::system::error_code ec;
  parser.body_limit(limit);
  bhttp::read(stream, buffer, parser, ec);
  if (ec == bhttp::error::body_limit) return BodyRead::TooLarge;
  if (ec) {
    if (ec == boost::asio::error::eof || ec == bhttp::error::partial_message || ec == boost::asio::error::timed_out ||
        ec == boost::asio::error::connection_reset)
      return BodyRead::Gone;
    return BodyRead::Bad;
  }
  body = std::move(parser.get().body());
  return BodyRead::Whole;
}

// A chunked body, read strictly (core/chunked_body.hpp); what follows it stays in the buffer.
BodyRead read_chunked(FdStream& stream, beast::flat_buffer& buffer, std::string& body, std::size_t limit) {
  ChunkedBody chunked(limit);
  for (;;) {
    const auto data = buffer.data();
    std::size_t used = 0;
    const auto status =
        chunked.feed(std::string_view(static_cast<const char*>(data.data()), data.size()), body, used);
    buffer.consume(used);
    if (status == ChunkedBody::Status::Done) return BodyRead::Whole;
    if (status == ChunkedBody::Status::Bad) return BodyRead::Bad;
    if (status == ChunkedBody::Status::TooLarge) {
      body.clear();
      return BodyRead::TooLarge;
    }
    boost::system::error_code ec;
    const std::size_t n = stream.read_some(buffer.prepare(64 * 1024), ec);
    if (ec) return BodyRead::Gone;
    buffer.commit(n);
  }
}

class ConnectionReply final : public ReplyStream {
 public:
  ConnectionReply(int fd, bool head, bool keep_alive, const Dispatcher& dispatcher, milliseconds stall,
                  std::size_t min_rate, milliseconds grace)
      : fd_(fd), head_(head), keep_alive_(keep_alive), dispatcher_(dispatcher), stall_(stall), min_rate_(min_rate),
        grace_(grace) {}

  bool begin(int status, const Headers& headers, bool allow_own_origin) override {
    if (begun_) return false;
    begun_ = true;
    Headers h = headers;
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
    std::string out = dispatcher_.reply_head(status, h, allow_own_origin, keep_alive_);
    if (chunked_) out += "Transfer-Encoding: chunked\r\n";
    out += "\r\n";
    ok_ = send_all(fd_, out, stall_);
    return ok_ && !head_;
  }

  bool write(std::string_view bytes) override {
    if (!ok_ || !begun_ || head_) return false;
    if (bytes.empty()) return true;
    if (chunked_) {
      char size[24];
      int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
      ok_ = send_all(fd_, std::string_view(size, static_cast<std::size_t>(n)), stall_) &&
            send_all(fd_, bytes, stall_) && send_all(fd_, "\r\n", stall_);
    } else {
      ok_ = send_all(fd_, bytes, stall_);
    }
    written_ += bytes.size();
    return ok_;
  }

  bool send_file(int file, std::uint64_t size) override {
    if (!ok_ || !begun_ || head_ || chunked_) return false;
    RateGuard guard{Clock::now(), min_rate_, grace_};
    off_t offset = 0;
    while (size > 0) {
      const ssize_t n = ::sendfile(fd_, file, &offset, static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
      if (n > 0) {
        size -= static_cast<std::uint64_t>(n);
        written_ += static_cast<std::uint64_t>(n);
        guard.bytes += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLOUT, Clock::now() + stall_, &guard))
        continue;
      return ok_ = false;  // a file cut short, a reader gone or too slow
    }
    return true;
  }

  bool finish() override {
    if (!ok_ || !begun_) return false;
    if (chunked_) ok_ = send_all(fd_, "0\r\n\r\n", stall_);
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
  const Dispatcher& dispatcher_;
  milliseconds stall_;
  std::size_t min_rate_;
  milliseconds grace_;
  bool begun_ = false;
  bool ok_ = true;
  bool chunked_ = false;
  bool finished_ = false;
  std::optional<std::uint64_t> declared_;
  std::uint64_t written_ = 0;
};

// A client connection and what was read from it but not yet parsed.
struct Conn {
  int fd;
  beast::flat_buffer buffer;
  Clock::time_point idle_since = Clock::now();   // waiting for the first byte of a request
  std::optional<Clock::time_point> first_byte;   // of the head being gathered
  bool served = false;                           // has answered a request (kept alive)
};
using ConnPtr = std::unique_ptr<Conn>;

int default_max_open() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  // Many clients at once need many descriptors: take what the hard limit allows.
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  const long long usable = static_cast<long long>(lim.rlim_cur) - 512;  // files, upstream sockets, pipes
  return static_cast<int>(std::clamp<long long>(usable * 3 / 4, 64, 16'384));
}

}  // namespace

void set_connection_limits(const ConnectionLimits& limits) {
  std::lock_guard lock(limits_mutex);
  current_limits = limits;
}

ConnectionLimits connection_limits() {
  std::lock_guard lock(limits_mutex);
  return current_limits;
}

struct HttpServer::Impl {
  int listener_fd;
  StatePtr state;
  std::uint16_t port;
  Router router = build_router();
  Dispatcher dispatcher{router, port};
  ConnectionLimits limits = connection_limits();
  int max_open = limits.max_open > 0 ? limits.max_open : default_max_open();
  int worker_nice = std::min(::getpriority(PRIO_PROCESS, 0) + kWorkerNice, 19);

  int epoll_fd = -1;
  int wake_fd = -1;      // wakes the event thread (connections handed back, closes, stop)
  int pressure_fd = -1;  // readable while requests wait for a thread

  std::atomic<bool> stopping{false};
  std::atomic<int> open{0};
  std::atomic<bool> at_cap{false};  // new clients wait in the backlog (the listener is unwatched)

  std::mutex mutex;
  std::condition_variable work;    // threads wait here for requests
  std::condition_variable drained; // serve() waits here for the threads to end
  std::deque<ConnPtr> pending, pending_page;
  std::vector<ConnPtr> handed_back;
  std::set<int> busy_fds;
  int threads = 0, idle_threads = 0, busy = 0;
  int starting = 0;  // threads created that have not yet come for work
  std::atomic<bool> pressure{false};  // written under the mutex; threads glance at it between requests

  Impl(int listener, StatePtr s, std::uint16_t p) : listener_fd(listener), state(std::move(s)), port(p) {
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pressure_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }

  // ---- threads ----

  bool admissible_locked() const {
    return (!pending_page.empty() && busy < limits.workers + limits.page_reserve) ||
           (!pending.empty() && busy < limits.workers);
  }

  // Threads keeping an idle connection give it back while requests wait for a thread
  // (`queued`) or while the event thread needs idle connections to close (`at_cap`).
  bool queue_pressure = false, cap_pressure = false;
  void set_pressure_locked(bool* reason, bool on) {
    *reason = on;
    const bool want = queue_pressure || cap_pressure;
    if (want == pressure) return;
    pressure = want;
    if (want) {
      const std::uint64_t one = 1;
      (void)!::write(pressure_fd, &one, sizeof one);
    } else {
      std::uint64_t value;
      (void)!::read(pressure_fd, &value, sizeof value);
    }
  }

  // Hands the heads gathered in one event-thread turn to the threads under one lock: taking
  // the lock once per request, against hundreds of threads, slowed every client the event
  // thread serves.
  void submit(std::vector<std::pair<ConnPtr, bool>>& heads) {
    if (heads.empty()) return;
    bool spawn_one = false;
    {
      std::lock_guard lock(mutex);
      for (auto& [conn, from_page] : heads) (from_page ? pending_page : pending).push_back(std::move(conn));
      const int queued = static_cast<int>(pending.size() + pending_page.size());
      if (admissible_locked()) {
        for (int i = 0; i < std::min<int>(idle_threads, static_cast<int>(heads.size())); ++i) work.notify_one();
        // One new thread at a time from here: creating one takes a while on a busy machine, and
        // the event thread has clients to read meanwhile. New threads start more (worker()).
        spawn_one = starting == 0 && more_threads_needed_locked(queued) > 0;
      }
      // More waiting than free threads can take: threads that keep an idle connection give it
      // back to the event thread.
      // So do they while the pool is still growing: keeping their own clients, they would
      // leave the others waiting for new threads, which takes seconds on a busy machine.
      if (busy + static_cast<int>(pending.size()) > limits.workers || busy + queued > limits.workers + limits.page_reserve ||
          (starting > 0 && idle_threads < queued))
        set_pressure_locked(&queue_pressure, true);
    }
    heads.clear();
    if (spawn_one) spawn();
  }

  // How many of at most `at_most` new threads the waiting requests need, counted as starting
  // (call spawn() that often after the lock).
  int more_threads_needed_locked(int queued, int at_most = 1) {
    int n = 0;
    while (n < at_most && admissible_locked() && idle_threads + starting < queued &&
           threads < limits.workers + limits.page_reserve) {
      ++threads;
      ++starting;
      ++n;
    }
    return n;
  }

  void spawn() {
    try {
      std::thread([this] { worker(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had now: the request waits for one that finishes.
      std::lock_guard lock(mutex);
      --threads;
      --starting;
      drained.notify_all();
    }
  }

  void worker() {
    // The event thread reads every client's next request: with hundreds of request threads
    // runnable on a busy machine it must not wait its turn behind all of them.
    // (Set, not added: a thread started by another request thread inherits its niceness.)
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), worker_nice);
    std::unique_lock lock(mutex);
    --starting;
    for (;;) {
      ++idle_threads;
      const bool got = work.wait_for(lock, std::chrono::seconds(30), [&] { return stopping || admissible_locked(); });
      --idle_threads;
      if (stopping || !got) break;
      auto& queue = !pending_page.empty() && busy < limits.workers + limits.page_reserve ? pending_page : pending;
      ConnPtr conn = std::move(queue.front());
      queue.pop_front();
      if ((pending.empty() && pending_page.empty()) ||
          (starting == 0 && busy + 1 + static_cast<int>(pending.size()) <= limits.workers &&
           busy + 1 + static_cast<int>(pending.size() + pending_page.size()) <= limits.workers + limits.page_reserve))
        set_pressure_locked(&queue_pressure, false);
      ++busy;
      busy_fds.insert(conn->fd);
      // Requests still waiting with no thread free: start two more, so the pool grows by
      // doubling under a burst. (One each would grow it one thread at a time: a thread that
      // keeps its connection does not come back for work, so only the newest thread starts
      // the next, and 512 clients at once waited seconds for the last threads.)
      const int spawn_count = more_threads_needed_locked(static_cast<int>(pending.size() + pending_page.size()), 2);
      lock.unlock();
      for (int i = 0; i < spawn_count; ++i) spawn();
      const bool keep = serve(*conn);
      lock.lock();
      busy_fds.erase(conn->fd);
      --busy;
      if (keep && !stopping) {
        // Watched again from here, under the lock: the event thread takes the connection
        // over before it handles the connection's next event.
        const int fd = conn->fd;
        handed_back.push_back(std::move(conn));
        if (!arm(fd)) {
          handed_back.pop_back();
          close_conn(fd);
        } else if (at_cap) {
          wake();  // it may be an idle connection to close for a client waiting at the cap
        }
      } else {
        close_conn(conn->fd);
      }
      if (admissible_locked()) work.notify_one();
    }
    --threads;
    drained.notify_all();
  }

  void close_conn(int fd) {
    ::close(fd);
    --open;
    if (at_cap) wake();  // room for a client waiting in the backlog
  }

  // Connections are watched one event at a time (EPOLLONESHOT): whoever owns a connection
  // arms it again when it should hear of the next bytes.
  bool arm(int fd, int op = EPOLL_CTL_MOD) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.fd = fd;
    return ::epoll_ctl(epoll_fd, op, fd, &ev) == 0;
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  milliseconds idle_limit() const {
    return open.load() * 4 >= max_open * 3 ? limits.busy_idle_timeout : limits.idle_timeout;
  }

  // Serves requests on the connection while they come; true hands it back to the event
  // thread, false closes it.
  bool serve(Conn& conn) {
    const int fd = conn.fd;
    for (;;) {
      if (stopping) return false;
      FdStream stream(fd, conn.first_byte.value_or(Clock::now()) + limits.head_timeout);
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(boost::none);
      boost::system::error_code ec;
      bhttp::read_header(stream, conn.buffer, parser, ec);
      conn.first_byte.reset();
      if (ec) {
        if (ec != bhttp::error::end_of_stream && ec != boost::asio::error::eof && ec != boost::asio::error::timed_out &&
            ec != boost::asio::error::connection_reset)
          send_all(fd, status_line(400) + "Content-Length: 0\r\nConnection: close\r\n\r\n", limits.head_timeout);
        return false;
      }

      Request req;
      const auto& head = parser.get();
      req.method = std::string(head.method_string());
      req.target = std::string(head.target());
      for (const auto& field : head) req.headers.add(std::string(field.name_string()), std::string(field.value()));
      bool keep_alive = head.keep_alive();

      // Exactly one framing (RFC 9112 6): a coding list, an unknown coding or Transfer-Encoding
      // beside Content-Length could be read one way here and another way by whatever is in
      // front of us, so the request is refused and the connection closed.
      std::size_t te_fields = 0;
      std::string_view te_value;
      for (const auto& field : head) {
        if (!text::iequals(field.name_string(), "transfer-encoding")) continue;
        ++te_fields;
        te_value = field.value();
      }
      const Framing framing = request_framing(te_fields, te_value, head.find(bhttp::field::content_length) != head.end());
      if (framing == Framing::Refused) {
        send_all(fd, status_line(400) + "Content-Length: 0\r\nConnection: close\r\n\r\n", limits.head_timeout);
        drain(fd);
        return false;
      }
      const bool chunked = framing == Framing::Chunked;
      const bool has_body = chunked || parser.content_length().value_or(0) > 0;

      Screened screened = dispatcher.screen(req);
      bool body_read = !has_body;
      std::optional<BodyBudget::Reservation> budget;
      std::size_t reserved = 0;
      if (screened.route) {
        const std::size_t limit = screened.route->body_limit;
        if (parser.content_length() && *parser.content_length() > limit) {
          req.body_too_large = true;
        } else if (has_body) {
          // Clients that announce a body with "Expect: 100-continue" wait for this first.
          if (auto expect = req.header("expect"); expect && text::iequals(*expect, "100-continue"))
            send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n", limits.head_timeout);
          // Every body waits for room in the body budget before it is read: its size (the
          // limit when none is announced) times what its route makes of it. The room is held
          // until the handler is done with the body.
          const std::size_t size = chunked ? limit : static_cast<std::size_t>(*parser.content_length());
          reserved = size * screened.route->body_cost;
          auto room = request_body_budget().acquire(reserved, limits.budget_wait);
          if (!room) {
            send_all(fd, dispatcher.reply_head(503, {}, false, false) + "Retry-After: 5\r\nContent-Length: 0\r\n\r\n",
                     limits.head_timeout);
            drain(fd);
            return false;
          }
          budget.emplace(std::move(*room));
          RateGuard guard{Clock::now(), limits.min_rate, limits.head_timeout};
          stream.set_deadline(Clock::time_point::max());
          stream.set_guard(&guard);
          const BodyRead got = chunked ? read_chunked(stream, conn.buffer, req.body, limit)
                                       : read_sized(stream, conn.buffer, parser, req.body, limit);
          stream.set_guard(nullptr);
          if (got == BodyRead::TooLarge) {
            req.body_too_large = true;
          } else if (got == BodyRead::Bad) {
            // A body that breaks the framing is answered before the close.
            send_all(fd, status_line(400) + "Content-Length: 0\r\nConnection: close\r\n\r\n", limits.head_timeout);
            drain(fd);
            return false;
          } else if (got == BodyRead::Gone) {
            return false;  // the peer went away or stalled
          } else {
            body_read = true;
          }
        }
      }
      if (!body_read) keep_alive = false;

      const bool head_only = req.method == "HEAD";
      ConnectionReply reply(fd, head_only, keep_alive, dispatcher, limits.stall_timeout, limits.min_rate,
                            limits.head_timeout);
      Response res;
      if (screened.early) {
        res = std::move(*screened.early);
      } else {
        req.stream = &reply;
        try {
          res = screened.route->handler(state, req);
        } catch (...) {
          // A handler fault must not take the thread (or the process) down.
          res = error_response(500, "INTERNAL_ERROR");
        }
      }
      if (budget) {
        // The handler is done with the body: its room goes back before the reply is written
        // (a slow reader must not hold it), and after a large one so does the freed memory
        // (each thread's allocator arena would otherwise keep it).
        std::string().swap(req.body);
        budget.reset();
        if (reserved >= kLargeBody) ::malloc_trim(0);
      }

      bool reusable;
      if (res.streamed || reply.begun()) {
        if (!reply.begun()) return false;
        reusable = reply.reusable();
      } else {
        std::string out = dispatcher.reply_head(res.status, res.headers, res.allow_own_origin, keep_alive);
        out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n\r\n";
        if (!head_only) out += res.body;
        RateGuard guard{Clock::now(), limits.min_rate, limits.head_timeout};
        reusable = send_all(fd, out, limits.stall_timeout, &guard) && keep_alive;
      }
      if (!reusable) {
        if (!body_read) drain(fd);
        return false;
      }
      conn.served = true;
      conn.idle_since = Clock::now();
      if (conn.buffer.size() > 0) {
        conn.first_byte = Clock::now();
        if (head_complete(conn.buffer)) continue;  // pipelined
        return true;
      }
      // Keep the connection while nobody waits for a thread; a next head that arrives whole
      // is served here, anything slower goes to the event thread. While requests wait, the
      // connection takes its turn behind them even when its next request is already in: a
      // thread serving one quick client back to back would leave the queue waiting for seconds.
      if (pressure.load(std::memory_order_relaxed)) return true;
      pollfd fds[2] = {{fd, POLLIN, 0}, {pressure_fd, POLLIN, 0}};
      const int r = ::poll(fds, 2, static_cast<int>(idle_limit().count()));
      if (stopping || r == 0) return false;  // idle for the whole limit
      if (r < 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;  // someone waits for a thread
      const auto got = read_available(conn);
      if (got < 0) return false;
      conn.first_byte = Clock::now();
      if (!head_complete(conn.buffer)) return conn.buffer.size() <= kHeaderLimit;
    }
  }

  // Reads what the socket holds without waiting. Answers the byte count, -1 at end or error.
  // A read that leaves room in the buffer took everything there was: no second call to hear so.
  static long read_available(Conn& conn) {
    long total = 0;
    for (;;) {
      auto space = conn.buffer.prepare(16 * 1024);
      ssize_t n = ::recv(conn.fd, space.data(), space.size(), 0);
      if (n > 0) {
        conn.buffer.commit(static_cast<std::size_t>(n));
        total += n;
        if (conn.buffer.size() > kHeaderLimit || static_cast<std::size_t>(n) < space.size()) return total;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return total;
      return -1;
    }
  }

  // Gives the peer a moment to read our reply before the close, so an unread request body
  // does not turn into a reset that swallows the reply.
  static void drain(int fd) {
    ::shutdown(fd, SHUT_WR);
    char buf[65536];
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 200) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
  }

  // ---- event thread ----

  std::unordered_map<int, ConnPtr> waiting;  // event thread only
  std::vector<std::pair<ConnPtr, bool>> ready;  // whole heads for the threads (event thread only)
  bool listening = false;

  void watch_listener(bool on) {
    if (on == listening) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener_fd;
    ::epoll_ctl(epoll_fd, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listener_fd, &ev);
    listening = on;
    at_cap = !on;
  }

  // A connection handed back by its thread (already armed again).
  void adopt(ConnPtr conn) {
    Conn& c = *conn;
    waiting.emplace(c.fd, std::move(conn));
    if (c.buffer.size() > 0) head_progress(c);
  }

  void drop(int fd) {
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    waiting.erase(fd);
    close_conn(fd);
  }

  void refuse(int fd, int status) {
    send_all(fd, status_line(status) + "Content-Length: 0\r\nConnection: close\r\n\r\n", milliseconds(0));
    drop(fd);
  }

  // After bytes came in: hands a whole head to the threads, refuses an oversized one.
  void head_progress(Conn& c) {
    const std::size_t end = head_end(c.buffer);
    if (end > kHeaderLimit) {
      if (c.buffer.size() > kHeaderLimit) refuse(c.fd, 431);
      return;
    }
    {
      // Unwatched since its last event; an event still pending from adopt() finds it gone.
      auto node = waiting.extract(c.fd);
      const bool from_page = dispatcher.from_own_page(sketch_head(node.mapped()->buffer));
      ready.emplace_back(std::move(node.mapped()), from_page);
    }
  }

  void on_readable(int fd) {
    auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    Conn& c = *it->second;
    const bool had_bytes = c.buffer.size() > 0;
    if (read_available(c) < 0) {
      drop(fd);
      return;
    }
    if (!had_bytes && c.buffer.size() > 0) c.first_byte = Clock::now();
    head_progress(c);
    if (waiting.contains(fd) && !arm(fd)) drop(fd);
  }

  // At the open-connection cap an idle connection makes room: one that already served a
  // request first (threads keeping such connections are asked to hand them over), then one
  // that never sent a byte, the longest idle of each.
  Conn* idle_victim(bool served_only) {
    Conn* victim = nullptr;
    for (auto& [fd, c] : waiting) {
      if (c->buffer.size() > 0 || (served_only && !c->served)) continue;
      if (!victim || (c->served && !victim->served) ||
          (c->served == victim->served && c->idle_since < victim->idle_since))
        victim = c.get();
    }
    return victim;
  }

  void set_cap_pressure(bool on) {
    if (cap_pressure == on) return;
    std::lock_guard lock(mutex);
    set_pressure_locked(&cap_pressure, on);
  }

  void accept_ready() {
    for (;;) {
      if (open.load() >= max_open) {
        Conn* victim = idle_victim(true);
        if (!victim && cap_pressure) victim = idle_victim(false);
        if (!victim) {
          // New clients wait in the listen backlog: until threads hand over their idle
          // connections, or a connection closes.
          set_cap_pressure(true);
          watch_listener(false);
          return;
        }
        drop(victim->fd);
      }
      int fd = ::accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) watch_listener(false);
        return;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++open;
      if (!arm(fd, EPOLL_CTL_ADD)) {
        close_conn(fd);
        continue;
      }
      auto conn = std::make_unique<Conn>();
      conn->fd = fd;
      waiting.emplace(fd, std::move(conn));
    }
  }

  void check_deadlines() {
    const auto now = Clock::now();
    const auto idle = idle_limit();
    std::vector<std::pair<int, bool>> expired;  // fd, head was under way
    for (auto& [fd, c] : waiting) {
      if (c->first_byte) {
        if (now - *c->first_byte > limits.head_timeout) expired.emplace_back(fd, true);
      } else if (now - c->idle_since > idle) {
        expired.emplace_back(fd, false);
      }
    }
    for (auto [fd, slow] : expired) {
      if (slow)
        refuse(fd, 408);
      else
        drop(fd);
    }
  }

  std::expected<void, std::string> run() {
    if (epoll_fd < 0 || wake_fd < 0 || pressure_fd < 0) return std::unexpected(std::string("event set-up failed"));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev);
    watch_listener(true);

    std::vector<epoll_event> events(512);
    auto next_check = Clock::now();
    std::optional<std::string> failure;
    while (!stopping) {
      const int n = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), 100);
      if (n < 0 && errno != EINTR) {
        failure = std::string("event wait failed: ") + std::strerror(errno);
        break;
      }
      // Connections handed back first: an event of theirs may be among these.
      std::vector<ConnPtr> back;
      {
        std::lock_guard lock(mutex);
        back.swap(handed_back);
      }
      for (auto& conn : back) adopt(std::move(conn));
      bool accept_now = false;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener_fd) {
          if (events[i].events & (EPOLLERR | EPOLLHUP)) {
            if (!stopping) failure = "accept failed: listener closed";
            stopping = true;
          }
          accept_now = true;
        } else if (fd == wake_fd) {
          std::uint64_t value;
          (void)!::read(wake_fd, &value, sizeof value);
        } else {
          on_readable(fd);
        }
      }
      submit(ready);
      if (stopping) break;
      // At the cap, connections handed back may be idle ones to close for a waiting client;
      // failing that, the next tick closes one that never sent a byte.
      const bool tick = Clock::now() >= next_check;
      if (!listening && (open.load() < max_open || !back.empty() || tick)) {
        watch_listener(true);
        accept_now = true;
      }
      if (accept_now && listening) accept_ready();
      // Threads may keep idle connections again once the cap is well out of reach.
      if (cap_pressure && open.load() * 10 < max_open * 9) set_cap_pressure(false);
      if (tick) {
        check_deadlines();
        next_check = Clock::now() + milliseconds(100);
      }
    }
    shut_down();
    if (failure && failure->starts_with("event")) return std::unexpected(*failure);
    return {};
  }

  void shut_down() {
    stopping = true;
    for (auto& [fd, c] : waiting) {
      ::close(fd);
      --open;
    }
    waiting.clear();
    for (auto& [c, from_page] : ready) {
      ::close(c->fd);
      --open;
    }
    ready.clear();
    std::unique_lock lock(mutex);
    for (auto* queue : {&pending, &pending_page})
      for (auto& c : *queue) {
        ::close(c->fd);
        --open;
      }
    pending.clear();
    pending_page.clear();
    for (int fd : busy_fds) ::shutdown(fd, SHUT_RDWR);
    work.notify_all();
    drained.wait(lock, [&] { return threads == 0; });
    for (auto& c : handed_back) {
      ::close(c->fd);
      --open;
    }
    handed_back.clear();
    for (int fd : {epoll_fd, wake_fd, pressure_fd})
      if (fd >= 0) ::close(fd);
    epoll_fd = wake_fd = pressure_fd = -1;
  }
};

void ServerControl::stop() {
  stopping_ = true;
  if (HttpServer* s = server_.load()) s->stop();
}

HttpServer::HttpServer(int listener_fd, StatePtr state, std::uint16_t port)
    : impl_(std::make_unique<Impl>(listener_fd, std::move(state), port)) {}

HttpServer::~HttpServer() {
  stop();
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
  auto result = impl_->run();
  if (control) control->server_ = nullptr;
  return result;
}

void HttpServer::stop() {
  impl_->stopping = true;
  std::lock_guard lock(impl_->mutex);
  if (impl_->wake_fd >= 0) impl_->wake();
  for (int fd : impl_->busy_fds) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace qb::server
