#include "routes/media_proxy.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/url/parse.hpp>

#include "quillbeat/common/text.hpp"

namespace qb::server {

namespace {

constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

// Only these upstream headers reach the page, in this order.
constexpr std::string_view kCopiedHeaders[] = {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges"};

bool contains_fragment(std::string_view host, std::string_view fragment) {
  return !fragment.empty() && host.find(fragment) != std::string_view::npos;
}

// Hands body pieces to a writer thread, so that reading the upstream and writing to the page
// run side by side instead of taking turns. Pieces are gathered into blocks of up to kBlock
// bytes while the writer is busy, and the two threads wake each other only when one waits.
// At most kMaxQueued bytes wait in between; a full queue holds the reader back, so a page
// that stops reading stops the upstream too.
class BodyPipe {
 public:
  static constexpr std::size_t kBlock = 1u << 20;
  static constexpr std::size_t kMaxQueued = 4u << 20;

  explicit BodyPipe(ReplyStream& out) : out_(out), thread_([this] { run(); }) {}
  ~BodyPipe() { close(false); }

  bool push(std::string_view piece) {
    std::unique_lock lock(mutex_);
    if (!failed_ && queued_ >= kMaxQueued) {
      reader_waiting_ = true;
      room_.wait(lock, [&] { return failed_ || queued_ < kMaxQueued; });
      reader_waiting_ = false;
    }
    if (failed_) return false;
    if (!queue_.empty() && queue_.back().size() + piece.size() <= kBlock) {
      queue_.back().append(piece);
    } else {
      std::string block;
      if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
      }
      block.assign(piece);
      queue_.push_back(std::move(block));
    }
    queued_ += piece.size();
    if (writer_waiting_) ready_.notify_one();
    return true;
  }

  // False once the page is gone or a write failed.
  bool alive() {
    std::lock_guard lock(mutex_);
    return !failed_;
  }

  // Waits until every queued piece is written; ends the reply when the body is complete.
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
                                         [&] { return failed_ || closing_ || !queue_.empty(); });
      writer_waiting_ = false;
      if (!woken) {
        lock.unlock();
        const bool gone = out_.peer_closed();
        lock.lock();
        if (gone) fail();
        continue;
      }
      if (failed_ || queue_.empty()) return;
      std::string block = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const bool written = out_.write(block);
      lock.lock();
      queued_ -= block.size();
      if (spare_.size() < 2) spare_.push_back(std::move(block));
      if (reader_waiting_) room_.notify_one();
      if (!written) fail();
    }
  }
  void fail() {
    failed_ = true;
    room_.notify_all();
  }

  ReplyStream& out_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  std::size_t queued_ = 0;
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

Response proxy_media(const ApiState& state, Request& request, MediaKind kind) {
  const std::string* url = request.param("url");
  if (!url || !(url->starts_with("http://") || url->starts_with("https://")))
    return Response::text(400, "Invalid url");

  http::Request upstream;
  upstream.url = *url;
  upstream.headers.add("User-Agent", kBrowserUserAgent);
  if (auto range = request.header("range")) upstream.headers.add("Range", std::string(*range));
  upstream.headers.add("Referer", media_referer(*state.settings, *url, kind));

  ReplyStream* out = request.stream;
  if (!out) return Response::text(500, "no reply stream");
  bool begun = false;
  http::StreamHandlers handlers;
  // The handlers run inside libcurl's callbacks: nothing may throw through them.
  handlers.on_head = [&](long status, const http::Headers& headers) noexcept {
    try {
      Headers reply;
      for (std::string_view name : kCopiedHeaders)
        if (auto value = headers.find(name)) reply.add(std::string(name), std::string(*value));
      // The connection swaps "*" for the server's own origin.
      reply.add("Access-Control-Allow-Origin", "*");
      if (kind == MediaKind::Cover) reply.add("Cache-Control", "public, max-age=86400");
      begun = true;
      // A HEAD request ends here: begin() sends the head and answers false, which stops the
      // upstream transfer.
      return out->begin(static_cast<int>(status), reply);
    } catch (const std::exception&) {
      return false;
    }
  };
  // The first piece goes out directly (a cover is often a single piece); a longer body gets
  // a writer thread. From then on only that thread touches the reply stream.
  bool wrote_first = false;
  std::optional<BodyPipe> pipe;
  handlers.on_data = [&](std::string_view chunk) noexcept {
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
  Response done;
  done.streamed = true;
  return done;
}

Response audio(const StatePtr& state, Request& request) { return proxy_media(*state, request, MediaKind::Audio); }

Response cover(const StatePtr& state, Request& request) { return proxy_media(*state, request, MediaKind::Cover); }

}  // namespace qb::server
