// The quillbeat-analyze command line: input from a file or standard input, the map on
// standard output, failures as one line on standard error with their own exit status.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "audio_fixtures.hpp"
#include "quillbeat/analyzer/tool_protocol.hpp"
#include "quillbeat/test/temp_dir.hpp"

namespace qb::analyzer {
namespace {

using nlohmann::json;

// Status stays -1 unless the command exited normally.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Args go into the shell line as they are, so callers quote their own paths and can add a
// redirection such as "- < file". Both outputs go to files in dir that the next run overwrites,
// which is why they are read back before returning.
ToolRun run_tool(const std::string& args, const test::TempDir& dir) {
  const std::string command = std::string("'") + QB_ANALYZE_TOOL + "' " + args + " > '" + (dir / "out").string() +
                              "' 2> '" + (dir / "err").string() + "'";
  ToolRun r;
  const int raw = std::system(command.c_str());
  // std::system returns a wait status, not the exit code itself, so the code has to be extracted.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = test::read_file(dir / "out");
  r.err = test::read_file(dir / "err");
  return r;
}

// Two runs differ in analyzedAt, so it is dropped before maps are compared. Parsing without
// exceptions turns bad output into a failed expectation, and the object check keeps erase() off a
// discarded value.
json without_time(std::string text) {
  json j = json::parse(text, nullptr, false);
  EXPECT_FALSE(j.is_discarded());
  if (j.is_object()) j.erase("analyzedAt");
  return j;
}

TEST(Tool, FileAndStandardInputGiveTheSameMap) {
  test::TempDir dir;
  test::audio::ClickTrack track;
  dir.write("clicks.wav", test::audio::wav_bytes(test::audio::click_samples(track), 1, 44100));
  const std::string file = "'" + (dir / "clicks.wav").string() + "'";
  ToolRun from_file = run_tool(file, dir);
  ASSERT_EQ(from_file.status, tool::kExitOk) << from_file.err;
  EXPECT_TRUE(from_file.err.empty());
  // The fallback is given here but not in the file run; as the audio decodes, it must leave no
  // trace in the map.
  ToolRun from_stdin = run_tool("--fallback-duration 12.5 - < " + file, dir);
  ASSERT_EQ(from_stdin.status, tool::kExitOk) << from_stdin.err;
  json a = without_time(from_file.out), b = without_time(from_stdin.out);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["visualBeatCount"], 39);
}

TEST(Tool, FallbackDurationShowsOnlyWhenNothingDecodes) {
  test::TempDir dir;
  // A WAV header with no samples at all.
  dir.write("empty.wav", test::audio::wav_bytes(std::vector<float>{}, 1, 44100));
  ToolRun r = run_tool("--fallback-duration 5400.5 '" + (dir / "empty.wav").string() + "'", dir);
  ASSERT_EQ(r.status, tool::kExitOk) << r.err;
  json j = json::parse(r.out);
  EXPECT_EQ(j["duration"], 5400.5);
  EXPECT_EQ(j["tempoSource"], "podcast-dj-quarn-empty");
}

TEST(Tool, FailuresHaveTheirOwnStatusAndOneLine) {
  test::TempDir dir;
  dir.write("subs.srt", "1\n00:00:01,000 --> 00:00:02,000\nhello\n\n");
  dir.write("junk.bin", "this is not audio at all, not even close");
  // An empty err_prefix matches any text, so the junk input is held just to its status and the
  // one-line rule. That case names no input and still expects an analysis failure, so standard
  // input is read by default.
  struct Case {
    std::string args;
    int status;
    std::string err_prefix;
  } cases[] = {
      {"'" + (dir / "subs.srt").string() + "'", tool::kExitAnalysis, "AUDIO_TRACK_MISSING"},
      {"< '" + (dir / "junk.bin").string() + "'", tool::kExitAnalysis, ""},
      {"'" + (dir / "missing.mp3").string() + "'", tool::kExitInput, "cannot open input"},
      {"--fallback-duration abc -", tool::kExitUsage, "usage"},
      {"--no-such-option", tool::kExitUsage, "usage"},
  };
  for (const auto& c : cases) {
    ToolRun r = run_tool(c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_TRUE(r.out.empty()) << c.args;
    // Must come before the newline check: on empty text find() gives npos and size() - 1 wraps to
    // the same value, so that check would pass.
    ASSERT_FALSE(r.err.empty()) << c.args;
    // The first newline is also the last character, which means exactly one finished line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.args;
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << c.args << ": " << r.err;
  }
}

}  // namespace
}  // namespace qb::analyzer
