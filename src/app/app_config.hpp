#pragma once
// The application's configuration record: identity, the one window, where the page files lie,
// the permission manifests of every plug-in and the command table resolved from the app's one
// capability. Built once at start and read-only afterwards.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "permissions.hpp"

namespace qb::mobile {

struct Permission {
  std::string identifier;  // "allow-set-size"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PluginManifest {
  std::string key;  // "__app-acl__", "core", "core:window", "quillbeat-mobile"
  std::vector<Permission> permissions;
  // Permission identifiers, either of this manifest ("allow-haptic") or of another ("core:path:default").
  std::optional<std::vector<std::string>> default_set;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;  // "<manifest key>:<permission id>"
};

struct WindowConfig {
  std::string label;
  std::string page;  // a page of the bundled front-end files
  std::string title;
  int width = 800;
  int height = 600;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string identifier;
  std::string description;
  std::vector<std::string> icons;
  std::string frontend_dist;    // relative to the configuration's folder
  std::string development_url;  // only for a development build
  std::vector<Capability> capabilities;
  std::vector<WindowConfig> windows;
  std::vector<PluginManifest> manifests;
  CommandTable commands;  // resolved from the capabilities

  const WindowConfig* window(std::string_view label) const;
};

// The compiled-in record with its command table resolved; an error names what could not be resolved.
std::expected<AppConfig, std::string> build_app_config();

// Resolves the capabilities of `config` against its manifests into a command table.
std::expected<CommandTable, std::string> resolve_commands(const AppConfig& config);

// How many commands each plug-in must grant; the start-up self-check compares against it.
const std::vector<std::pair<std::string_view, std::size_t>>& expected_command_counts();

// The start-up self-check: the per-plug-in counts above, no other plug-in, and none of the
// app's own desktop commands granted.
std::expected<void, std::string> check_app_config(const AppConfig& config);

// The app's own desktop commands: listed in "__app-acl__", never granted, never built here.
const std::vector<std::string_view>& desktop_commands();

}  // namespace qb::mobile
