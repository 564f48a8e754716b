#pragma once
// The analyser tool (quillbeat-analyze) as a child process: decoding untrusted media happens
// outside the server, and the server never loads FFmpeg. The encoded file goes to the
// child's standard input as it downloads; the map's JSON comes back on its standard output.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qb::server {

// Where the tool is: the path in QUILLBEAT_ANALYZE_TOOL when set, else next to the running
// executable.
std::filesystem::path analyzer_tool_path();

class AnalyzerProcess {
 public:
  // Runs the tool with a fixed argument list (no shell).
  static std::expected<AnalyzerProcess, std::string> start(const std::filesystem::path& tool,
                                                           double fallback_duration);
  AnalyzerProcess(AnalyzerProcess&& other) noexcept;
  AnalyzerProcess& operator=(AnalyzerProcess&&) = delete;
  // Kills and reaps a child that is still running.
  ~AnalyzerProcess();

  // Feeds input bytes; false once the child has gone.
  bool write_input(std::string_view bytes);
  // End of input: the child starts its analysis.
  void close_input();

  // Hands every piece of the child's standard output to `on_output` until the output ends;
  // standard error is collected meanwhile. Answers false when `on_output` or `keep_going`
  // (asked a few times a second) answered false.
  bool pump_output(const std::function<bool(std::string_view)>& on_output, const std::function<bool()>& keep_going);

  struct Exit {
    bool exited = false;  // false: ended by a signal
    int code = 0;         // exit status, or the signal
    std::string error;    // the first line of its standard error
  };
  // Waits for the child to end.
  Exit wait();
  void kill();

 private:
  AnalyzerProcess() = default;
  void close_all();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string error_text_;
};

}  // namespace qb::server
