/*
 * Finds the data and resource folders from the options and environment, and writes the start-up
 * lines that report success or failure.
 */
#include "linux_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace qb::mobile {

std::expected<std::filesystem::path, std::string> LinuxShell::app_data_dir() {
  if (options_.data_dir) return std::filesystem::absolute(*options_.data_dir);
  // Only an absolute path counts: /srv/x gives /srv/x/quillbeat, while an unset, empty or relative
  // value falls through to HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg) / "quillbeat";
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::unexpected(std::string("unknown home folder: HOME is not set"));
  return std::filesystem::path(home) / ".local" / "share" / "quillbeat";
}

std::expected<std::filesystem::path, std::string> LinuxShell::resolve_resource(std::string_view relative) {
  // The override applies to exactly "public"; "public/a" still resolves under the resource folder.
  if (relative == "public" && options_.public_dir) return std::filesystem::absolute(*options_.public_dir);
  return std::filesystem::absolute(options_.resource_dir / relative);
}

std::expected<void, std::string> announce_listening(const std::string& url) {
  std::printf("Quillbeat listening on %s\n", url.c_str());
  // Piped output is block-buffered, so without the flush a waiting reader might not see the line.
  if (std::fflush(stdout) != 0) return std::unexpected(std::string("cannot write to standard output"));
  return {};
}

void report_setup_failure(const std::string& error) {
  std::cerr << "Failed to setup app: error encountered during setup hook: " << error << std::endl;
}

}  // namespace qb::mobile
