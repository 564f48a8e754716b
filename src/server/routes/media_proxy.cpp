#include "routes/media_proxy.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <new>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/url/parse.hpp>

#include "quillbeat/common/text.hpp"

namespace qb::server {

namespace {


// Only these upstream headers reach the page, in this order.
constexpr std::string_view kCopiedHeaders[] = {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges"};

// Streams longer than this give their freed memory back when they end (covers are shorter).
constexpr std::uint64_t kTrimAfter = 1u << 20;

// Sent with every media reply: the bytes are never sniffed into another type, and should one
// be opened as a page anyway it runs in a sandbox of its own, without our origin.
void add_media_guards(Headers& headers) {
  headers.add("X-Content-Type-Options", "nosniff");
  headers.add("Content-Security-Policy", "sandbox");
}

constexpr std::string_view kOpaqueTypes[] = {"application/octet-stream", "binary/octet-stream"};
constexpr std::string_view kAudioTypes[] = {"application/ogg", "application/mp4", "video/mp4", "video/webm",
                                            "video/ogg", "video/x-flv", "video/mp2t"};
constexpr std::string_view kImageTypes[] = {"image/png",  "image/jpeg", "image/jpg",  "image/pjpeg",
                                            "image/gif",  "image/webp", "image/avif", "image/apng",
                                            "image/bmp",  "image/x-ms-bmp", "image/x-icon",
                                            "image/vnd.microsoft.icon", "image/heic", "image/heif"};

bool contains_fragment(std::string_view host, std::string_view fragment) {
  return !fragment.empty() && host.find(fragment) != std::string_view::npos;
}

// Hands body pieces to a writer thread, so that reading the upstream and writing to the page
// run side by side instead of taking turns. The pieces go into a ring of kRing bytes mapped
// for this stream alone and unmapped when it ends, so its memory goes back to the system at
// once (freed heap blocks of this size would stay with the allocator). The writer sends
// straight out of the ring; a full ring holds the reader back, so a page that stops reading
// stops the upstream too. The two threads wake each other only when one waits.
class BodyPipe {
 public:
  // Measured with bench/media_proxy_bench: 512 KiB keeps the throughput of the earlier 4 MiB
  // queue of 1 MiB blocks.
  static constexpr std::size_t kRing = 512u << 10;

  explicit BodyPipe(ReplyStream& out) : out_(out) {
    void* p = ::mmap(nullptr, kRing, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ring_ = static_cast<char*>(p);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      ::munmap(ring_, kRing);
      throw;
    }
  }
  ~BodyPipe() {
    close(false);
    ::munmap(ring_, kRing);
  }

  bool push(std::string_view piece) {
    std::unique_lock lock(mutex_);
    while (!piece.empty()) {
      if (!failed_ && queued_ == kRing) {
        reader_waiting_ = true;
        room_.wait(lock, [&] { return failed_ || queued_ < kRing; });
        reader_waiting_ = false;
      }
      if (failed_) return false;
      // Copy into the free space after the queued bytes, up to the ring's end.
      const std::size_t tail = (head_ + queued_) % kRing;
      const std::size_t n = std::min({piece.size(), kRing - queued_, kRing - tail});
      lock.unlock();
      std::memcpy(ring_ + tail, piece.data(), n);
      lock.lock();
      queued_ += n;
      piece.remove_prefix(n);
      if (writer_waiting_) ready_.notify_one();
    }
    return true;
  }

  // False once the page is gone or a write failed.
  bool alive() {
    std::lock_guard lock(mutex_);
    return !failed_;
  }

  // Waits until every queued byte is written; ends the reply when the body is complete.
  bool close(bool complete) {
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) return !failed_;
      closing_ = true;
      if (!complete) failed_ = true;  // drop what is queued
      ready_.notify_one();
    }
    thread_.join();
    std::lock_guard lock(mutex_);
    if (complete && !failed_ && !out_.finish()) failed_ = true;
    return !failed_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      writer_waiting_ = true;
      // While the upstream is silent, look after the page now and then.
      const bool woken = ready_.wait_for(lock, std::chrono::milliseconds(250),
                                         [&] { return failed_ || closing_ || queued_ > 0; });
      writer_waiting_ = false;
      if (!woken) {
        lock.unlock();
        const bool gone = out_.peer_closed();
        lock.lock();
        if (gone) fail();
        continue;
      }
      if (failed_ || queued_ == 0) return;
      // The queued bytes up to the ring's end; the reader only appends behind them.
      const std::size_t n = std::min(queued_, kRing - head_);
      const char* from = ring_ + head_;
      lock.unlock();
      const bool written = out_.write(std::string_view(from, n));
      lock.lock();
      head_ = (head_ + n) % kRing;
      queued_ -= n;
      if (reader_waiting_) room_.notify_one();
      if (!written) fail();
    }
  }
  void fail() {
    failed_ = true;
    room_.notify_all();
  }

  ReplyStream& out_;
  char* ring_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::size_t head_ = 0;    // first queued byte
  std::size_t queued_ = 0;  // bytes queued from head_ on (wrapping)
  bool writer_waiting_ = false;
  bool reader_waiting_ = false;
  bool closing_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace

std::string media_referer(const ServiceSettings& settings, std::string_view url, MediaKind kind) {
  const std::string netease = settings.endpoint("netease_web") + "/";
  if (kind == MediaKind::Cover) return netease;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return netease;
  const std::string host = text::to_lower_ascii(parsed->host());
  if (contains_fragment(host, settings.text("qq_domain")) || contains_fragment(host, settings.text("qq_picture_domain")))
    return settings.endpoint("qq_web") + "/";
  return netease;
}

bool media_type_allowed(std::optional<std::string_view> content_type, MediaKind kind) {
  if (!content_type) return true;
  const std::string type = text::to_lower_ascii(text::trim(content_type->substr(0, content_type->find(';'))));
  if (type.empty()) return true;
  const auto listed = [&](const auto& list) {
    for (std::string_view t : list)
      if (type == t) return true;
    return false;
  };
  if (listed(kOpaqueTypes)) return true;
  if (kind == MediaKind::Cover) return listed(kImageTypes);
  if (type.starts_with("audio/")) return type.find_first_of(" \t,") == std::string::npos;
  return listed(kAudioTypes);
}

Response proxy_media(const ApiState& state, Request& request, MediaKind kind) {
  const std::string* url = request.param("url");
  if (!url || !(url->starts_with("http://") || url->starts_with("https://")))
    return Response::text(400, "Invalid url");

  http::Request upstream;
  upstream.url = *url;
  upstream.headers.add("User-Agent", std::string(http::kBrowserUserAgent));
  if (auto range = request.header("range")) upstream.headers.add("Range", std::string(*range));
  upstream.headers.add("Referer", media_referer(*state.settings, *url, kind));

  ReplyStream* out = request.stream;
  if (!out) return Response::text(500, "no reply stream");
  bool begun = false;
  bool refused = false;
  http::StreamHandlers handlers;
  // The handlers run inside libcurl's callbacks: nothing may throw through them.
  handlers.on_head = [&](long status, const http::Headers& headers) noexcept {
    try {
      if (!media_type_allowed(headers.find("content-type"), kind)) {
        // Not what the route is for: nothing of the upstream body reaches the page. An error
        // status keeps its number, so the page still sees why the address failed.
        refused = begun = true;
        const std::string text = "Unsupported media type";
        Headers reply;
        reply.add("Content-Type", "text/plain; charset=utf-8");
        reply.add("Content-Length", std::to_string(text.size()));
        add_media_guards(reply);
        if (out->begin(status >= 200 && status < 300 ? 502 : static_cast<int>(status), reply)) out->write(text);
        out->finish();
        return false;
      }
      Headers reply;
      for (std::string_view name : kCopiedHeaders)
        if (auto value = headers.find(name); value && !text::trim(*value).empty())
          reply.add(std::string(name), std::string(*value));
      if (!reply.find("Content-Type")) reply.add("Content-Type", "application/octet-stream");
      add_media_guards(reply);
      if (kind == MediaKind::Cover) reply.add("Cache-Control", "public, max-age=86400");
      begun = true;
      // A HEAD request ends here: begin() sends the head and answers false, which stops the
      // upstream transfer.
      return out->begin(static_cast<int>(status), reply, true);
    } catch (const std::exception&) {
      return false;
    }
  };
  // The first piece goes out directly (a cover is often a single piece); a longer body gets
  // a writer thread. From then on only that thread touches the reply stream.
  bool wrote_first = false;
  std::optional<BodyPipe> pipe;
  std::uint64_t moved = 0;
  handlers.on_data = [&](std::string_view chunk) noexcept {
    moved += chunk.size();
    try {
      if (pipe) return pipe->push(chunk);
      if (!wrote_first) {
        wrote_first = true;
        return out->write(chunk);
      }
      pipe.emplace(*out);
      return pipe->push(chunk);
    } catch (const std::exception&) {
      return false;  // no thread or no memory for the queue: end the transfer
    }
  };
  // Notices a page that went away while the upstream is silent (nothing to write yet).
  handlers.keep_going = [&] { return pipe ? pipe->alive() : !out->peer_closed(); };

  auto result = state.media_client->stream(upstream, handlers);
  if (refused) {
    Response done;
    done.streamed = true;
    return done;
  }
  if (!begun) {
    // Nothing reached the page yet, so a plain failure reply is still possible.
    if (result) return Response::text(502, "upstream closed without a response");
    return Response::text(502, result.error().message);
  }
  // A transfer cut off midway leaves the reply unfinished; the connection then closes.
  if (pipe)
    pipe->close(result.has_value());
  else if (result)
    out->finish();
  // The transfer's buffers (curl's, the TLS layer's) were freed into this thread's allocator
  // arena, which keeps them; after a long stream they go back to the system.
  if (moved >= kTrimAfter) ::malloc_trim(0);
  Response done;
  done.streamed = true;
  return done;
}

Response audio(const StatePtr& state, Request& request) { return proxy_media(*state, request, MediaKind::Audio); }

Response cover(const StatePtr& state, Request& request) { return proxy_media(*state, request, MediaKind::Cover); }

}  // namespace qb::server
