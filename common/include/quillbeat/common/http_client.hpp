#pragma once
// Blocking HTTP client over libcurl. One Client is shared by many threads; it keeps a small
// pool of easy handles so connections are reused across requests.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::http {

// The desktop browser the server poses as towards web services and media hosts.
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

using Header = std::pair<std::string, std::string>;

struct Headers {
  std::vector<Header> items;

  // First value under a name (ASCII case-insensitive).
  std::optional<std::string_view> find(std::string_view name) const;
  std::vector<std::string_view> all(std::string_view name) const;
  void add(std::string name, std::string value) { items.emplace_back(std::move(name), std::move(value)); }
  void set(std::string name, std::string value);  // replaces every earlier value
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Overrides the client's whole-request time-out for this request (zero: none).
  std::optional<std::chrono::milliseconds> timeout;
  // Overrides the client's limit on a buffered reply for this request.
  std::optional<std::size_t> max_body_bytes;
};

struct Response {
  long status = 0;
  Headers headers;  // of the final response only
  std::string body;
  std::string url;  // the address that answered, after redirects
};

struct Error {
  enum class Kind { Connect, Timeout, TooLarge, Aborted, InvalidRequest, Other };
  Kind kind = Kind::Other;
  // Names what failed (host and port at most); never a query string, cookie or token.
  std::string message;
};

struct ClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{30'000};  // whole request; zero means none
  // Abort when fewer than low_speed_bytes per second arrive for low_speed_time (zero: off).
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  long max_redirects = 8;  // 0: redirects are not followed
  std::string redirect_protocols = "http,https";  // schemes a redirect may lead to
  // Send Accept-Encoding (gzip, deflate, br, zstd) and decode the body.
  bool decode_content = true;
  std::optional<std::filesystem::path> extra_ca_file;
  // Buffered replies larger than this fail (Error::Kind::TooLarge) without being read further;
  // one that announces a larger Content-Length fails before its body is read.
  std::size_t max_body_bytes = 64u << 20;
};

struct StreamHandlers {
  // The final response's status and headers, before any body byte; false aborts.
  std::function<bool(long status, const Headers& headers)> on_head;
  // A piece of the body; false aborts.
  std::function<bool(std::string_view chunk)> on_data;
  // Asked at least once a second while the transfer runs; false aborts.
  std::function<bool()> keep_going;
};

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const { return options_; }

  std::expected<Response, Error> send(const Request& request) const;
  // Streams the body through the handlers; answers the final status.
  std::expected<long, Error> stream(const Request& request, const StreamHandlers& handlers) const;

 private:
  struct Pool;
  ClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

// Splits "scheme://host:port/path?query" and answers "scheme://host:port/path" (for messages).
std::string url_without_query(std::string_view url);

}  // namespace qb::http
