// Media proxy figures: a large body through "/api/audio" of the real binary against the
// same body fetched straight from the upstream, time to first byte, and the server's
// resident memory during the transfer. Prints figures; asserts nothing.
//
//   media_proxy_bench [--size-mib N] [--rounds N] [--ttfb-requests N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quillbeat/common/http_client.hpp"
#include "quillbeat/common/text.hpp"
#include "quillbeat/test/fake_upstream.hpp"
#include "quillbeat/test/process.hpp"
#include "quillbeat/test/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using qb::test::FakeRequest;
using qb::test::FakeResponse;

// A media host that does nothing but send: the body is one buffer of `source_size` bytes
// written over and over. A source larger than the CPU caches stands for a file served from
// the page cache; a small one stays cache-hot and makes the upstream unrealistically cheap.
class FastUpstream {
 public:
  FastUpstream(std::uint64_t body_size, std::size_t source_size)
      : body_size_(body_size), block_(source_size, '\0') {
    for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>(i * 131 + 7);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FastUpstream() {
    stop_ = true;
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    ::close(listener_);
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd pfd{listener_, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  bool send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  void serve(int fd) {
    std::string in;
    char buf[8192];
    for (;;) {
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return finish(fd);
        in.append(buf, static_cast<std::size_t>(n));
      }
      const std::string head = in.substr(0, end);
      in.erase(0, end + 4);
      // "/small" answers 1 KiB (time to first byte); everything else the large body.
      const std::uint64_t size = head.find(" /small") != std::string::npos ? 1024 : body_size_;
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                          std::to_string(size) + "\r\n\r\n";
      if (!send_all(fd, reply.data(), reply.size())) return finish(fd);
      std::size_t offset = 0;
      for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
        if (!send_all(fd, block_.data() + offset, n)) return finish(fd);
        offset = (offset + n) % block_.size();
        left -= n;
      }
    }
  }
  void finish(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(fds_, fd);
    ::close(fd);
  }

  static constexpr std::size_t kPiece = 1u << 20;  // per send call; divides the source size
  std::uint64_t body_size_;
  std::string block_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> fds_;
  std::list<std::thread> workers_;
};

struct Fetch {
  bool ok = false;
  std::uint64_t bytes = 0;
  double seconds = 0;
  double first_byte_ms = 0;
};

Fetch fetch(const qb::http::Client& client, const std::string& url) {
  Fetch f;
  qb::http::Request req;
  req.url = url;
  const auto start = Clock::now();
  bool first = true;
  qb::http::StreamHandlers h;
  h.on_head = [](long status, const qb::http::Headers&) { return status == 200; };
  h.on_data = [&](std::string_view chunk) {
    if (first) {
      f.first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      first = false;
    }
    f.bytes += chunk.size();
    return true;
  };
  auto r = client.stream(req, h);
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.ok = r.has_value() && *r == 200;
  return f;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

struct Throughput {
  double direct_mib_s = 0, proxied_mib_s = 0;
  long rss_before_kib = 0, rss_peak_kib = 0;
  bool ok = true;
};

// Alternates direct and proxied fetches of the same upstream address; keeps each side's best.
Throughput measure(const qb::http::Client& client, const std::string& upstream_url, std::uint16_t port, pid_t pid,
                   int rounds, std::uint64_t expected) {
  Throughput t;
  const std::string proxied = "http://127.0.0.1:" + std::to_string(port) + "/api/audio?url=" +
                              qb::text::url_encode_component(upstream_url);
  t.rss_before_kib = rss_kib(pid);
  t.rss_peak_kib = t.rss_before_kib;
  for (int i = 0; i < rounds; ++i) {
    Fetch d = fetch(client, upstream_url);
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling) {
        t.rss_peak_kib = std::max(t.rss_peak_kib, rss_kib(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    Fetch p = fetch(client, proxied);
    sampling = false;
    sampler.join();
    t.ok = t.ok && d.ok && p.ok && d.bytes == expected && p.bytes == expected;
    const double mib = static_cast<double>(expected) / (1 << 20);
    t.direct_mib_s = std::max(t.direct_mib_s, mib / d.seconds);
    t.proxied_mib_s = std::max(t.proxied_mib_s, mib / p.seconds);
  }
  return t;
}

void print_throughput(const char* upstream_name, const Throughput& t) {
  std::printf("%s upstream:\n", upstream_name);
  std::printf("  direct            %8.1f MiB/s\n", t.direct_mib_s);
  std::printf("  via /api/audio    %8.1f MiB/s\n", t.proxied_mib_s);
  std::printf("  ratio             %8.1f %%   (goal >= 90%%)\n", 100.0 * t.proxied_mib_s / t.direct_mib_s);
  std::printf("  server RSS        %8.1f MiB before, %.1f MiB peak during, growth %.1f MiB (goal < 16 MiB)\n",
              t.rss_before_kib / 1024.0, t.rss_peak_kib / 1024.0, (t.rss_peak_kib - t.rss_before_kib) / 1024.0);
  if (!t.ok) std::printf("  WARNING: a transfer failed or came back short\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size_mib = 1024;
  int rounds = 3;
  int ttfb_requests = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view a = argv[i];
    if (a == "--size-mib") size_mib = std::stoull(argv[i + 1]);
    if (a == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (a == "--ttfb-requests") ttfb_requests = std::stoi(argv[i + 1]);
  }
  const std::uint64_t size = size_mib << 20;

  qb::test::TempDir data;
  data.write("services.json", R"({"endpoints": {"netease_web": "http://127.0.0.1:9", "qq_web": "http://127.0.0.1:9"}})");
  auto server = qb::test::ServerProcess::start(
      {"--port", "0", "--headless", "--data-dir", (data / "data").string(), "--services", (data / "services.json").string()});
  if (!server.listening()) {
    std::fprintf(stderr, "server did not start: %s\n", server.stderr_text().c_str());
    return 1;
  }

  qb::http::ClientOptions options;
  options.decode_content = false;
  options.timeout = std::chrono::milliseconds(0);
  options.max_redirects = 0;
  qb::http::Client client(options);

  FastUpstream fast(size, 64u << 20);
  const auto proxy_url = [&](const std::string& upstream) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + "/api/audio?url=" +
           qb::text::url_encode_component(upstream);
  };

  // Warm up: the server's first proxied request sets up its HTTP client.
  fetch(client, proxy_url(fast.url("/small")));
  const long rss_start = rss_kib(server.pid());

  std::printf("media proxy: %llu MiB body, best of %d rounds, server pid %d (RSS after warm-up %.1f MiB)\n",
              static_cast<unsigned long long>(size_mib), rounds, static_cast<int>(server.pid()), rss_start / 1024.0);
  print_throughput("dedicated fast (64 MiB source, page-cache-like)",
                   measure(client, fast.url("/song.mp3"), server.port(), server.pid(), rounds, size));
  {
    FastUpstream hot(size, 1u << 20);
    print_throughput("dedicated fast (1 MiB cache-hot source)",
                     measure(client, hot.url("/song.mp3"), server.port(), server.pid(), rounds, size));
  }

  {
    qb::test::FakeUpstream fake;
    auto block = std::make_shared<const std::string>(256 * 1024, 'f');
    fake.on("GET", "/song.mp3", [block, size](const FakeRequest&) {
      FakeResponse r;
      r.headers.add("Content-Type", "audio/mpeg");
      r.content_length = size;
      auto left = std::make_shared<std::uint64_t>(size);
      r.next_chunk = [block, left]() -> std::optional<std::string> {
        if (*left == 0) return std::nullopt;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(*left, block->size()));
        *left -= n;
        return block->substr(0, n);
      };
      return r;
    });
    print_throughput("test FakeUpstream",
                     measure(client, fake.base_url() + "/song.mp3", server.port(), server.pid(), rounds, size));
  }

  std::vector<double> direct_head, proxied_head;
  for (int i = 0; i < ttfb_requests; ++i) {
    direct_head.push_back(fetch(client, fast.url("/small")).first_byte_ms);
    proxied_head.push_back(fetch(client, proxy_url(fast.url("/small"))).first_byte_ms);
  }
  const double added = median(proxied_head) - median(direct_head);
  std::printf("time to first byte (1 KiB body, %d requests each, kept-alive connections):\n", ttfb_requests);
  std::printf("  direct            median %.3f ms, p90 %.3f ms\n", median(direct_head), percentile(direct_head, 0.9));
  std::printf("  via /api/audio    median %.3f ms, p90 %.3f ms\n", median(proxied_head), percentile(proxied_head, 0.9));
  std::printf("  added             %.3f ms (goal < 2 ms)\n", added);

  server.stop();
  return 0;
}
