// The episode is streamed from upstream straight into the analyser tool's standard input,
// and the tool's JSON straight into the reply: the server holds neither the file nor the map.

#include "routes/podcast_dj_beatmap.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "beatmap/analyzer_process.hpp"
#include "core/json_reply.hpp"
#include "quillbeat/analyzer/tool_protocol.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

namespace {

namespace tool = analyzer::tool;

// A small counting semaphore whose waiters give up when their page goes away.
class AnalysisSlots {
 public:
  explicit AnalysisSlots(int count) : free_(count) {}

  bool acquire(const std::function<bool()>& still_wanted) {
    std::unique_lock lock(mutex_);
    while (free_ == 0) {
      if (!still_wanted()) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(200));
    }
    --free_;
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    changed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int free_;
};

AnalysisSlots& slots() {
  static AnalysisSlots s(kDjConcurrentAnalyses);
  return s;
}

struct SlotGuard {
  ~SlotGuard() { slots().release(); }
};

Response failure(int status, std::string message) {
  return json_error(status, json{{"ok", false}, {"error", text::to_valid_utf8(message)}});
}

// The page went away (or asked only for the head): nothing more to send.
Response ended() {
  Response r;
  r.streamed = true;
  return r;
}

// A decimal number; 0 when missing or not a number.
double read_duration(const std::string* raw) {
  if (!raw) return 0;
  std::string_view s = *raw;
  if (s.starts_with('+')) s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return value;
}

Response from_exit(const AnalyzerProcess::Exit& exit) {
  if (exit.exited && exit.code == tool::kExitAnalysis)
    return failure(422, exit.error.empty() ? std::string("AUDIO_ANALYSIS_FAILED") : exit.error);
  if (!exit.exited) return failure(500, "audio analyser stopped abnormally (signal " + std::to_string(exit.code) + ")");
  if (exit.code == tool::kExitOk) return failure(500, "audio analyser gave no beat map");
  return failure(500, "audio analyser failed (exit status " + std::to_string(exit.code) + ")");
}

}  // namespace

Response podcast_dj_beatmap(const StatePtr& state, Request& request) {
  const std::string* url_param = request.param("url");
  const std::string url = url_param ? *url_param : std::string();
  const double fallback = read_duration(request.param("duration"));
  if (!url.starts_with("http://") && !url.starts_with("https://")) return failure(400, "Missing audio url");

  ReplyStream* out = request.stream;
  auto page_gone = [out] { return out && out->peer_closed(); };

  if (!slots().acquire([&] { return !page_gone(); })) return ended();
  SlotGuard slot;

  http::Request upstream;
  upstream.url = url;
  upstream.headers.add("Referer", state->settings->endpoint("netease_web") + "/");

  std::optional<AnalyzerProcess> child;
  std::optional<Response> answer;
  bool child_gone = false;
  std::uint64_t received = 0;
  const std::filesystem::path tool_path = analyzer_tool_path();

  http::StreamHandlers handlers;
  handlers.on_head = [&](long status, const http::Headers& headers) {
    if (status >= 400 && status <= 599) {
      answer = failure(502, "upstream answered status " + std::to_string(status) + " for " +
                                http::url_without_query(url));
      return false;
    }
    if (auto length = headers.find("content-length")) {
      if (auto n = text::parse_u64(*length); n && *n > kDjAudioLimit) {
        answer = failure(413, "AUDIO_TOO_LARGE");
        return false;
      }
    }
    auto started = AnalyzerProcess::start(tool_path, fallback);
    if (!started) {
      answer = failure(500, started.error());
      return false;
    }
    child.emplace(std::move(*started));
    return true;
  };
  // The announced length may be missing or wrong: the bytes that actually arrive count too.
  handlers.on_data = [&](std::string_view piece) {
    received += piece.size();
    if (received > kDjAudioLimit) {
      answer = failure(413, "AUDIO_TOO_LARGE");
      return false;
    }
    if (!child->write_input(piece)) {
      child_gone = true;
      return false;
    }
    return true;
  };
  handlers.keep_going = [&] { return !page_gone(); };

  // Connect time-out and a low-speed abort, but no limit on the whole download.
  auto fetched = state->media_client->stream(upstream, handlers);
  if (answer) return std::move(*answer);
  if (page_gone()) return ended();
  if (!fetched && !child_gone) return failure(502, fetched.error().message);
  if (!child) return failure(502, "no response from " + http::url_without_query(url));

  child->close_input();
  bool begun = false;
  std::string buffered;  // only without a reply stream
  auto on_output = [&](std::string_view piece) {
    if (!out) {
      buffered.append(piece);
      return true;
    }
    if (!begun) {
      begun = true;
      Headers headers;
      headers.add("Content-Type", "application/json");
      headers.add("Cache-Control", "no-store, no-cache, must-revalidate");
      // {"map": ..., "ok": true}: members in key order, as every reply writes them.
      if (!out->begin(200, headers, true) || !out->write("{\"map\":")) return false;
    }
    return out->write(piece);
  };
  if (!child->pump_output(on_output, [&] { return !page_gone(); })) {
    // The page went away, or asked only for the head: stop the analysis.
    child->kill();
    child->wait();
    return ended();
  }
  const AnalyzerProcess::Exit exit = child->wait();
  const bool ok = exit.exited && exit.code == tool::kExitOk;
  if (!out) {
    if (!ok || buffered.empty()) return from_exit(exit);
    Response r = json_response(json::object());
    r.body = "{\"map\":" + buffered + ",\"ok\":true}";
    return r;
  }
  if (begun) {
    // A map cut short cannot be answered with another status: the reply ends unfinished and
    // the connection closes.
    if (ok && out->write(",\"ok\":true}")) out->finish();
    return ended();
  }
  return from_exit(exit);
}

}  // namespace qb::server
