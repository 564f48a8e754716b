#pragma once
// What both Linux shells share: where the data and page files are, and the listening line
// that scripts and tests read as the main window's navigation.

#include <filesystem>
#include <optional>
#include <string>

#include "shell.hpp"

namespace qb::mobile {

struct ShellOptions {
  std::optional<std::filesystem::path> data_dir;    // else $XDG_DATA_HOME/quillbeat or ~/.local/share/quillbeat
  std::optional<std::filesystem::path> public_dir;  // else "public" next to the binary
  std::filesystem::path resource_dir;               // the binary's folder
};

class LinuxShell : public Shell {
 public:
  explicit LinuxShell(ShellOptions options) : options_(std::move(options)) {}
  std::expected<std::filesystem::path, std::string> app_data_dir() override;
  std::expected<std::filesystem::path, std::string> resolve_resource(std::string_view relative) override;

 protected:
  ShellOptions options_;
};

// Prints "Quillbeat listening on URL" on standard output and flushes it.
std::expected<void, std::string> announce_listening(const std::string& url);

// Writes the set-up failure line on standard error.
void report_setup_failure(const std::string& error);

}  // namespace qb::mobile
