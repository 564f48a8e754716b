// quillbeat-analyze [--fallback-duration SECONDS] [FILE | -]
// Analyses one encoded audio file (standard input when FILE is "-" or absent) and writes its
// beat map's JSON to standard output. On failure it writes one line to standard error and
// exits with a status from tool_protocol.hpp.

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "quillbeat/analyzer/analyzer.hpp"
#include "quillbeat/analyzer/tool_protocol.hpp"
#include "quillbeat/common/files.hpp"

namespace {

namespace tool = qb::analyzer::tool;

// Line breaks inside the message become spaces, so the report stays on one line whatever text a
// library supplied. Returns the status unchanged, which lets callers report and leave in one
// statement.
int fail(int status, std::string_view message) {
  std::string line(message);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return status;
}

int usage() {
  return fail(tool::kExitUsage, "usage: quillbeat-analyze [--fallback-duration SECONDS] [--verbose] [FILE | -]");
}

// Appends to out until end of input. On false, errno still holds the reason from read, and out may
// already contain part of the data.
bool read_all(int fd, qb::analyzer::AudioBytes& out) {
  std::string buf(1u << 18, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      out.append(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return true;
    // A signal arrived before any data did; nothing was lost, so the read is repeated.
    if (errno == EINTR) continue;
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  double fallback = 0;
  bool verbose = false;
  std::string input = "-";
  bool have_input = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // As the last argument, with no value after it, this option falls through to the final branch
    // and gives a usage error.
    if (arg == "--fallback-duration" && i + 1 < argc) {
      std::string_view v = argv[++i];
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), fallback);
      // The whole argument must be a number: "12.5" is accepted, while "12s" stops early at the
      // "s" and is refused.
      if (ec != std::errc() || end != v.data() + v.size()) return usage();
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return tool::kExitOk;
    } else if (!have_input && (arg == "-" || !arg.starts_with("-"))) {
      input = std::string(arg);
      have_input = true;
    } else {
      // Reached by unknown options and by a second input name.
      return usage();
    }
  }
  // Standard error carries only our own failure line.
  av_log_set_level(verbose ? AV_LOG_INFO : AV_LOG_QUIET);

  qb::analyzer::AudioBytes bytes;
  int fd = STDIN_FILENO;
  if (input != "-") {
    fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(tool::kExitInput, std::string("cannot open input: ") + std::strerror(errno));
  }
  const bool read_ok = read_all(fd, bytes);
  // Saved before close, which may overwrite errno.
  const int read_errno = errno;
  if (fd != STDIN_FILENO) ::close(fd);
  if (!read_ok) return fail(tool::kExitInput, std::string("cannot read input: ") + std::strerror(read_errno));

  auto map = qb::analyzer::analyze(std::move(bytes), fallback);
  if (!map) return fail(tool::kExitAnalysis, map.error());
  // The callback's result tells the writer whether each piece reached standard output.
  const bool written = qb::analyzer::write_json(*map, [](std::string_view piece) {
    return qb::files::write_all(STDOUT_FILENO, piece).has_value();
  });
  if (!written) return fail(tool::kExitOutput, std::string("cannot write the map: ") + std::strerror(errno));
  return tool::kExitOk;
}
