#pragma once
// The HTTP side of the account client: turns an ApiRequest into one HTTP request with the
// user's cookies, sends it, and mirrors cookies the reply sets into the cookie file.
//
// Cookie file: one cookie text ("name=value; name=value"), mode 0600. Every writer of the
// file takes qb::files::path_lock(path) and replaces it with qb::files::write_atomic. A
// client remembers qb::files::path_generation(path) from when it read the file; a login or
// logout raises the generation, and a client made before that never writes its cookies back.
// Building a client and each call take that lock briefly: do not hold it around them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "netease_account_client/api_error.hpp"
#include "netease_account_client/cookie_jar.hpp"
#include "netease_account_client/request.hpp"
#include "quillbeat/common/http_client.hpp"
#include "quillbeat/common/service_settings.hpp"

namespace qb::account {

class ApiClient {
 public:
  // Sends one call and answers the reply body whatever the HTTP status.
  std::expected<std::string, ApiErr> request(const ApiRequest& request);

  std::expected<http::Request, ApiErr> to_http_request(const ApiRequest& request) const;

  // The value of the first cookie named name that a request to url would carry.
  std::optional<std::string> cookie(std::string_view name, std::string_view url) const;
  // The jar's Cookie text for url; nothing when it holds none.
  std::optional<std::string> cookie_header(std::string_view url) const;

  // The eapi header map: named cookies of the jar for the web origin, or their defaults.
  std::map<std::string, std::string> eapi_header() const;

  // The NetEase web origin's root ("scheme://host/"), against which the jar is read and written.
  const std::string& base_url() const { return base_url_; }
  const std::filesystem::path& cookie_path() const { return cookie_path_; }
  const ServiceSettings& settings() const { return *settings_; }

 private:
  friend class ApiClientBuilder;
  struct Jar;
  ApiClient() = default;

  void remember_cookies(const http::Response& response);

  std::filesystem::path cookie_path_;
  std::shared_ptr<const ServiceSettings> settings_;
  std::shared_ptr<const http::Client> http_;
  std::string base_url_;
  std::shared_ptr<Jar> jar_;
  std::uint64_t generation_ = 0;
};

class ApiClientBuilder {
 public:
  ApiClientBuilder(std::filesystem::path cookie_path, std::shared_ptr<const ServiceSettings> settings);
  ApiClientBuilder& set_cookie_path(std::filesystem::path cookie_path);
  // Shares an HTTP client (its connections); by default the client builds its own with
  // 10 s to connect and 30 s in all.
  ApiClientBuilder& set_http_client(std::shared_ptr<const http::Client> client);
  // Reads the cookie file; a missing or unreadable file gives an empty jar.
  ApiClient build() const;

 private:
  std::filesystem::path cookie_path_;
  std::shared_ptr<const ServiceSettings> settings_;
  std::shared_ptr<const http::Client> http_;
};

// Replaces the file's content with text (0600, atomically) under the file's lock.
std::expected<void, ApiErr> write_cookies(const std::filesystem::path& path, std::string_view text);

// For login, cookie import and logout: raises the file's generation and writes the new
// session's cookie text, both under the file's lock, so that no account client made earlier
// writes the old session back.
std::expected<void, ApiErr> replace_session_cookies(const std::filesystem::path& path, std::string_view text);

}  // namespace qb::account
