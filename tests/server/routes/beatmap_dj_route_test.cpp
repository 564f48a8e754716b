/*
 * Drives the podcast DJ beatmap route end to end: a test server downloads audio from a fake
 * upstream, has it analysed by an external tool and answers with the resulting map. The fixture
 * points an environment variable at the tool and registers two WAV addresses; the tests add
 * further upstream handlers, build the route address with dj(), and check the status, the body and
 * what the upstream saw. The variable belongs to the whole process, so a test that swaps the tool
 * relies on SetUp to set it again for the next one.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio_fixtures.hpp"
#include "quillbeat/analyzer/analyzer.hpp"
#include "quillbeat/analyzer/tool_protocol.hpp"
#include "quillbeat/common/text.hpp"
#include "quillbeat/test/fake_upstream.hpp"
#include "quillbeat/test/loopback.hpp"
#include "quillbeat/test/test_server.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

// Parses with exceptions off, so a malformed body shows up as a failed expectation quoting its
// first 200 bytes. The expectation is not fatal: the caller still receives the discarded value and
// goes on.
json body_of(const http::Response& r) {
  json j = json::parse(r.body, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.body.substr(0, 200);
  return j;
}

// Two analyses of the same audio differ in the time they were made, so that member has to go
// before maps are compared. The map is taken by value, which leaves the caller's copy whole.
json without_time(json map) {
  map.erase("analyzedAt");
  return map;
}

// Builds a mono 16-bit WAV at 44100 Hz in memory. The length is one period for each click plus 500
// frames, so the track runs on a little after the last period. The test that expects a
// visualBeatCount of 39 depends on the default of 40 clicks.
std::string click_wav(std::size_t clicks = 40) {
  audio::ClickTrack track;
  track.clicks = clicks;
  track.total_frames = track.period * clicks + 500;
  return audio::wav_bytes(audio::click_samples(track), 1, 44100, audio::PcmFormat::S16);
}

// The upstream address travels as a single query value, so its own separators must be encoded, or
// they would be read as part of the route's query.
std::string encoded(const std::string& path) {
  return text::form_encode_component(path);
}

// A body streamed in pieces of `piece` bytes, `total` in all (zeros after the given head).
FakeResponse streamed_body(std::uint64_t total, std::optional<std::uint64_t> announced, std::string head = {}) {
  FakeResponse res;
  res.headers.add("Content-Type", "audio/mpeg");
  // The announced length is independent of the total sent, so a test can announce more than it
  // sends, or pass nullopt to announce nothing.
  res.content_length = announced;
  // The lambda below is not mutable, so what changes between calls, the count and the unsent head,
  // lives behind shared pointers. These also keep it alive after this function has returned.
  auto sent = std::make_shared<std::uint64_t>(0);
  auto first = std::make_shared<std::string>(std::move(head));
  res.next_chunk = [sent, first, total]() -> std::optional<std::string> {
    // The head goes out whole even when it is longer than the total, so the end is tested with >=
    // and not with equality.
    if (*sent >= total) return std::nullopt;
    std::string piece;
    if (!first->empty()) {
      piece = std::move(*first);
      // A moved-from string has an unspecified value; clearing it makes sure the head is not sent
      // twice.
      first->clear();
    } else {
      // Pieces hold at most 1 MiB and the last one holds what is left: a total of 268'435'457
      // gives 256 full pieces and one of a single byte.
      piece.assign(std::min<std::uint64_t>(1u << 20, total - *sent), '\0');
    }
    *sent += piece.size();
    return piece;
  };
  return res;
}

class DjBeatmapRoute : public ::testing::Test {
 protected:
  // Runs before each test. The overwrite flag of 1 is needed because a test run earlier in the
  // same process may have left the variable pointing at a fake tool.
  void SetUp() override {
    ::setenv(analyzer::tool::kToolPathEnv, QB_ANALYZE_TOOL, 1);
    wav_ = std::make_shared<const std::string>(click_wav());
    upstream_.on("GET", "/episode.wav", [wav = wav_](const FakeRequest& req) {
      return FakeUpstream::ranged(req, wav, "audio/wav");
    });
    // Serves the same audio with no announced length. Each request gets its own copy to consume,
    // so a second request starts again from the first byte.
    upstream_.on("GET", "/chunked.wav", [wav = wav_](const FakeRequest&) {
      auto rest = std::make_shared<std::string>(*wav);
      FakeResponse res;
      res.next_chunk = [rest]() -> std::optional<std::string> {
        if (rest->empty()) return std::nullopt;
        // Both substr and erase stop at the end of the string, so the last piece may be shorter
        // than 10000 bytes, and the next call finds the rest empty and ends the body.
        std::string piece = rest->substr(0, 10000);
        rest->erase(0, 10000);
        return piece;
      };
      return res;
    });
  }

  // The extra text is appended as it stands, so it must begin with "&" and already be encoded.
  std::string dj(const std::string& url, const std::string& extra = "") const {
    return "/api/podcast/dj-beatmap?url=" + encoded(url) + extra;
  }

  std::shared_ptr<const std::string> wav_;
  FakeUpstream upstream_;
};

TEST_F(DjBeatmapRoute, AnswersTheAnalysersMapStreamed) {
  TestServer server;
  // The map is compared below with an analysis given 0 as its duration, so "abc" has to count as
  // no duration at all, and the intro parameter must leave the map unchanged.
  auto r = server.get(dj(upstream_.base_url() + "/episode.wav", "&duration=abc&intro=180"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->headers.find("content-type"), "application/json");
  EXPECT_EQ(r->headers.find("cache-control"), "no-store, no-cache, must-revalidate");
  EXPECT_EQ(r->headers.find("access-control-allow-origin"), server.state().own_origin);
  EXPECT_EQ(r->headers.find("transfer-encoding"), "chunked");
  // Members in key order, as every reply writes them.
  ASSERT_TRUE(r->body.starts_with("{\"map\":{\"analyzedAt\":"));
  ASSERT_TRUE(r->body.ends_with("},\"ok\":true}"));
  json j = body_of(*r);
  EXPECT_EQ(j.size(), 2u);
  EXPECT_EQ(j["ok"], true);

  // Runs the analyser inside the test process on the same bytes. Equality then shows that the
  // download, the tool and the route passed the result through intact, apart from the time.
  auto expected = analyzer::analyze(analyzer::AudioBytes(*wav_), 0);
  ASSERT_TRUE(expected);
  EXPECT_EQ(without_time(j["map"]), without_time(analyzer::to_json(*expected)));
  EXPECT_EQ(j["map"]["visualBeatCount"], 39);

  // The download: NetEase's web Referer, the client's user agent, no cookie, no range.
  auto sent = upstream_.last("/episode.wav");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->headers.find("referer"), "https://music.163.com/");
  EXPECT_TRUE(sent->headers.find("user-agent")->starts_with("Mozilla/5.0"));
  EXPECT_FALSE(sent->headers.find("cookie"));
  EXPECT_FALSE(sent->headers.find("range"));
}

TEST_F(DjBeatmapRoute, BodyWithoutLengthAndFallbackDurationOnlyWhenNothingDecodes) {
  TestServer server;
  auto r = server.get(dj(upstream_.base_url() + "/chunked.wav", "&duration=5400.5"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // This file decodes, so its real length must win over the duration in the query.
  EXPECT_NE(body_of(*r)["map"]["duration"], 5400.5);

  // A valid WAV with no samples: there is nothing to measure, so the duration from the query is
  // used. 5400.5 has an exact binary form, so it can be compared for equality.
  const auto empty_wav = std::make_shared<const std::string>(audio::wav_bytes(std::vector<float>{}, 1, 44100));
  upstream_.on("GET", "/silent.wav", [empty_wav](const FakeRequest& req) {
    return FakeUpstream::ranged(req, empty_wav, "audio/wav");
  });
  auto empty = server.get(dj(upstream_.base_url() + "/silent.wav", "&duration=5400.5"));
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->status, 200);
  json map = body_of(*empty)["map"];
  EXPECT_EQ(map["duration"], 5400.5);
  EXPECT_EQ(map["tempoSource"], "podcast-dj-quarn-empty");
}

TEST_F(DjBeatmapRoute, AddressMustBeHttpOrHttps) {
  TestServer server;
  // No address, an empty one, another scheme, an upper-case scheme and a single slash. The scheme
  // is thus matched with regard to case, and both slashes must be there.
  for (const char* target :
       {"/api/podcast/dj-beatmap", "/api/podcast/dj-beatmap?url=", "/api/podcast/dj-beatmap?url=ftp%3A%2F%2Fhost%2Fa.mp3",
        "/api/podcast/dj-beatmap?url=HTTP%3A%2F%2Fhost%2Fa.mp3", "/api/podcast/dj-beatmap?url=https%3A%2Fhost"}) {
    auto r = server.get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << target;
    EXPECT_EQ(r->body, R"({"error":"Missing audio url","ok":false})") << target;
    // A refusal carries neither the cache header nor the origin header that the streamed success
    // has.
    EXPECT_FALSE(r->headers.find("cache-control"));
    EXPECT_FALSE(r->headers.find("access-control-allow-origin"));
  }
  EXPECT_TRUE(upstream_.requests().empty());
}

TEST_F(DjBeatmapRoute, DownloadFailuresAre502WithoutTheQuery) {
  TestServer server;
  upstream_.on("GET", "/gone.mp3", [](const FakeRequest&) { return FakeResponse::text(404, "no"); });
  upstream_.on("GET", "/broken.mp3", [](const FakeRequest&) { return FakeResponse::text(503, "busy"); });
  struct Case {
    std::string url;
    // Text the error must contain. An empty mention is found in any string, so those cases check
    // only that the error is not empty and does not leak the token.
    std::string mention;
  } cases[] = {
      {upstream_.base_url() + "/gone.mp3?token=secret123", "404"},
      {upstream_.base_url() + "/broken.mp3?token=secret123", "503"},
      {"http://", ""},
      {"http://127.0.0.1:1/a.mp3?token=secret123", ""},
  };
  for (const auto& c : cases) {
    auto r = server.get(dj(c.url));
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->status, 502) << c.url;
    json j = body_of(*r);
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j["ok"], false);
    const std::string error = j["error"];
    EXPECT_FALSE(error.empty()) << c.url;
    EXPECT_NE(error.find(c.mention), std::string::npos) << error;
    EXPECT_EQ(error.find("secret123"), std::string::npos) << error;
  }
}

TEST_F(DjBeatmapRoute, AnalysisFailuresAre422) {
  TestServer server;
  // The upstream answers 200 here, so the download succeeds and the fault lies with the content:
  // 422, not 502.
  upstream_.on("GET", "/page", [](const FakeRequest&) {
    return FakeResponse::text(200, "<!DOCTYPE html><html><body>Sorry, moved</body></html>", "text/html");
  });
  // Subtitle text is recognised as media but has no audio in it, hence a different error from the
  // HTML page and the empty body.
  upstream_.on("GET", "/subs", [](const FakeRequest&) {
    return FakeResponse::text(200, "1\n00:00:01,000 --> 00:00:02,000\nhello\n\n", "text/plain");
  });
  upstream_.on("GET", "/nothing", [](const FakeRequest&) { return FakeResponse::text(200, ""); });
  for (const char* path : {"/page", "/nothing"}) {
    auto r = server.get(dj(upstream_.base_url() + path));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422) << path;
    EXPECT_EQ(r->body, R"({"error":"Invalid data found when processing input","ok":false})") << path;
  }
  auto subs = server.get(dj(upstream_.base_url() + "/subs"));
  ASSERT_TRUE(subs);
  EXPECT_EQ(subs->status, 422);
  EXPECT_EQ(subs->body, R"({"error":"AUDIO_TRACK_MISSING","ok":false})");
}

TEST_F(DjBeatmapRoute, ShortFileGivesTheEmptyMap) {
  TestServer server;
  // 4410 samples at 44100 Hz last 0.1 seconds. That is real audio, so the duration comes from the
  // file, but it is too short for a beat map and gives the empty one with status 200.
  auto tiny = std::make_shared<const std::string>(audio::wav_bytes(std::vector<float>(4410, 0.2f), 1, 44100));
  upstream_.on("GET", "/tiny.wav", [tiny](const FakeRequest& req) { return FakeUpstream::ranged(req, tiny, "audio/wav"); });
  auto r = server.get(dj(upstream_.base_url() + "/tiny.wav"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  json map = body_of(*r)["map"];
  EXPECT_EQ(map["tempoSource"], "podcast-dj-quarn-empty");
  EXPECT_EQ(map["duration"], 0.1);
}

TEST_F(DjBeatmapRoute, AnnouncedLengthOverTheLimitIsRefusedBeforeTheBody) {
  TestServer server;
  upstream_.on("GET", "/huge.mp3", [](const FakeRequest&) {
    // Announces 268'435'457 bytes, one over the limit, but would send only 64 MiB. Counting the
    // received bytes could never reach the limit, so the refusal must come from the announced
    // length.
    return streamed_body(64u << 20, 268'435'457);
  });
  auto r = server.get(dj(upstream_.base_url() + "/huge.mp3"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->body, R"({"error":"AUDIO_TOO_LARGE","ok":false})");
  // The route hung up instead of reading the body.
  EXPECT_TRUE(upstream_.wait_for_disconnects(1, std::chrono::seconds(10)));
}

TEST_F(DjBeatmapRoute, ReceivedBytesCountAgainstTheLimitToo) {
  TestServer server;
  // Exactly the limit passes (and the zeros then fail as audio); one byte more is too large,
  // announced or not.
  upstream_.on("GET", "/exact.mp3", [](const FakeRequest&) { return streamed_body(268'435'456, 268'435'456); });
  // With nothing announced, the excess shows only by counting: 256 pieces of 1 MiB reach the limit
  // exactly and the last byte goes over it.
  upstream_.on("GET", "/over.mp3", [](const FakeRequest&) { return streamed_body(268'435'457, std::nullopt); });
  auto exact = server.get(dj(upstream_.base_url() + "/exact.mp3"));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->status, 422) << exact->body;
  auto over = server.get(dj(upstream_.base_url() + "/over.mp3"));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->body, R"({"error":"AUDIO_TOO_LARGE","ok":false})");
}

// A stand-in tool: a shell script that reads its input and ends as told.
std::string fake_tool(const TempDir& dir, const std::string& name, const std::string& ending) {
  const auto path = dir / name;
  // The script drains its input first, so the server can finish writing the audio before the
  // ending takes effect. The ending is pasted in as shell code. The directory must outlive the
  // requests that run the script.
  write_file(path, "#!/bin/sh\ncat > /dev/null\n" + ending + "\n");
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// Exit code 4 with a message on stderr is a verdict on the audio and gives 422 with that message.
// Death by a signal, another exit code, a success without output and a program that cannot be
// started are failures of the tool and give 500.
TEST_F(DjBeatmapRoute, ToolOutcomesMapOntoStatuses) {
  TestServer server;
  TempDir tools;
  struct Case {
    std::string tool;
    int status;
    std::string error;  // empty: any text
  } cases[] = {
      {fake_tool(tools, "says", "echo 'AUDIO_SAMPLE_RATE_MISSING' >&2; exit 4"), 422, "AUDIO_SAMPLE_RATE_MISSING"},
      {fake_tool(tools, "crashes", "kill -SEGV $$"), 500, ""},
      {fake_tool(tools, "fails", "exit 3"), 500, ""},
      {fake_tool(tools, "silent", "exit 0"), 500, ""},
      {(tools / "no-such-tool").string(), 500, ""},
  };
  // The server is already running when the variable changes, so this loop depends on the tool path
  // being looked up for each request. The requests run one after another, so none is in progress
  // during the change.
  for (const auto& c : cases) {
    ::setenv(analyzer::tool::kToolPathEnv, c.tool.c_str(), 1);
    auto r = server.get(dj(upstream_.base_url() + "/episode.wav"));
    ASSERT_TRUE(r) << c.tool;
    EXPECT_EQ(r->status, c.status) << c.tool;
    json j = body_of(*r);
    EXPECT_EQ(j["ok"], false);
    if (!c.error.empty()) {
      EXPECT_EQ(j["error"], c.error);
    }
    EXPECT_FALSE(j["error"].get<std::string>().empty()) << c.tool;
  }
}

TEST_F(DjBeatmapRoute, MapCutShortEndsTheReplyUnfinished) {
  // Once the map has begun, a tool that dies cannot change the status: the reply must break
  // off visibly instead of passing for a whole one.
  TestServer server;
  TempDir tools;
  ::setenv(analyzer::tool::kToolPathEnv,
           fake_tool(tools, "dies", "printf '{\"analyzedAt\":1,\"beats\":['; kill -KILL $$").c_str(), 1);
  // The reply is chunked, so a connection closed without the final chunk reaches the client as an
  // error and not as a short body.
  auto r = server.get(dj(upstream_.base_url() + "/episode.wav"));
  ASSERT_FALSE(r) << r->body;
  // Closed at once, not left waiting for the rest.
  EXPECT_NE(r.error().kind, http::Error::Kind::Timeout);
}

TEST_F(DjBeatmapRoute, HeadAnswersTheHeadOnly) {
  TestServer server;
  auto r = server.request("HEAD", dj(upstream_.base_url() + "/episode.wav"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Body bytes sent after a HEAD reply would be taken for the start of the next reply on a kept
  // connection.
  EXPECT_TRUE(r->body.empty());
  // The connection stays usable.
  auto again = server.get(dj(upstream_.base_url() + "/episode.wav"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(DjBeatmapRoute, AtMostTwoAnalysesRunAtOnce) {
  TestServer server;
  std::promise<void> open_gate;
  // A shared future lets the handlers of several requests wait on the same promise; setting it
  // once releases them all.
  std::shared_future<void> gate = open_gate.get_future().share();
  upstream_.on("GET", "/slow.wav", [gate, wav = wav_](const FakeRequest&) {
    FakeResponse res;
    auto done = std::make_shared<bool>(false);
    res.next_chunk = [gate, wav, done]() -> std::optional<std::string> {
      if (*done) return std::nullopt;
      // Holds the download open, and with it the analysis slot, until the test opens the gate.
      gate.wait();
      *done = true;
      return *wav;
    };
    return res;
  });
  std::vector<std::future<int>> replies;
  for (int i = 0; i < 3; ++i) {
    // The async policy is needed: a deferred task would not send its request until get() is
    // called, which comes after the gate is opened. A request that gets no reply yields -1, which
    // fails the check for 200.
    replies.push_back(std::async(std::launch::async, [&] {
      auto r = server.get(dj(upstream_.base_url() + "/slow.wav"));
      return r ? static_cast<int>(r->status) : -1;
    }));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (upstream_.count("/slow.wav") < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(upstream_.count("/slow.wav"), 2u);
  // The third waits for a free slot before it downloads anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The pause gives the third request time to reach the upstream if nothing held it back; the
  // count must still be two.
  EXPECT_EQ(upstream_.count("/slow.wav"), 2u);
  open_gate.set_value();
  for (auto& f : replies) EXPECT_EQ(f.get(), 200);
  EXPECT_EQ(upstream_.count("/slow.wav"), 3u);
}

TEST_F(DjBeatmapRoute, PageLeavingStopsTheDownload) {
  TestServer server;
  upstream_.on("GET", "/endless.mp3", [](const FakeRequest&) {
    FakeResponse res;
    res.chunk_delay = std::chrono::milliseconds(20);
    // Never ends by itself, so only a dropped connection can stop it. At 4096 bytes every 20 ms it
    // sends about 2 MB in ten seconds, far below the size limit, which therefore cannot be what
    // ends it.
    res.next_chunk = []() -> std::optional<std::string> { return std::string(4096, '\x55'); };
    return res;
  });
  // A raw socket lets the test leave in the middle of a request, without waiting for a reply.
  const int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET " + dj(upstream_.base_url() + "/endless.mp3") +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
  // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the whole
  // test process.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (upstream_.count("/endless.mp3") < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The download must have begun before the socket is closed, or there would be no upstream
  // connection to see dropped.
  ASSERT_EQ(upstream_.count("/endless.mp3"), 1u);
  ::close(fd);
  EXPECT_TRUE(upstream_.wait_for_disconnects(1, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace qb::test
