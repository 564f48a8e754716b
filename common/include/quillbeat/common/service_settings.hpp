#pragma once
// Every outside host (a "role") and every protocol constant lives here, with
// compiled-in defaults that a JSON file given at start may override.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qb {

using ConstantValue = std::variant<std::string, std::vector<std::int64_t>, std::vector<std::string>>;

class ServiceSettings {
 public:
  // The compiled-in defaults.
  ServiceSettings();

  // Defaults overridden by a JSON document of the form
  // {"endpoints": {role: base}, "constants": {key: value}, "ca_file": path}.
  // Unknown keys, roles or constants and values of the wrong shape are errors naming the key.
  static std::expected<ServiceSettings, std::string> from_json_text(std::string_view text);
  static std::expected<ServiceSettings, std::string> load_file(const std::filesystem::path& file);

  // Base address of a role ("scheme://host[:port]", no trailing slash).
  // Asking for a role that does not exist is a programming error and throws std::out_of_range.
  const std::string& endpoint(std::string_view role) const;
  // Host part of a role's base address ("music.163.com", "127.0.0.1:18080").
  std::string endpoint_host(std::string_view role) const;

  const std::string& text(std::string_view key) const;
  const std::vector<std::int64_t>& numbers(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;

  const std::optional<std::filesystem::path>& ca_file() const { return ca_file_; }

  // For tests and for the overrides loader; validates like the file loader.
  std::expected<void, std::string> set_endpoint(std::string_view role, std::string_view base);
  std::expected<void, std::string> set_constant(std::string_view key, ConstantValue value);
  void set_ca_file(std::optional<std::filesystem::path> file) { ca_file_ = std::move(file); }

  const std::map<std::string, std::string, std::less<>>& endpoints() const { return endpoints_; }
  const std::map<std::string, ConstantValue, std::less<>>& constants() const { return constants_; }

 private:
  std::map<std::string, std::string, std::less<>> endpoints_;
  std::map<std::string, ConstantValue, std::less<>> constants_;
  std::optional<std::filesystem::path> ca_file_;
};

// A base address is "http(s)://host[:port]" or "ws(s)://host[:port]" without path or trailing slash.
bool is_valid_endpoint_base(std::string_view base);

}  // namespace qb
