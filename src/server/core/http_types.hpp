#pragma once
// The light request and response types every route handler sees. The connection loop owns
// the socket; handlers never touch Beast or Asio.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quillbeat/common/http_client.hpp"

namespace qb::server {

using Headers = http::Headers;
using QueryMap = std::unordered_map<std::string, std::string>;

// Lets a handler send its reply piece by piece (the media proxy). Every call answers false
// once the page has gone away; the handler then stops and returns a Response marked `streamed`.
class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  // Status line and headers. A "Content-Length" header fixes the body size; without one the
  // body is sent chunked. `allow_own_origin` as in Response (the only way to send that header).
  virtual bool begin(int status, const Headers& headers, bool allow_own_origin = false) = 0;
  virtual bool write(std::string_view bytes) = 0;
  // Sends `size` bytes of an open file, from its current start, straight from the file to the
  // socket (no copy held in memory); the reader must keep up the server's minimum rate.
  virtual bool send_file(int fd, std::uint64_t size) = 0;
  virtual bool finish() = 0;
  // True once the peer has closed or reset the connection. Never blocks.
  virtual bool peer_closed() = 0;
  // A HEAD request: begin() sends the head, write() then answers false at once.
  virtual bool head_only() const = 0;
};

struct Request {
  std::string method;  // as sent: "GET", "HEAD", "POST", ...
  std::string target;  // path and query as sent
  std::string path;    // raw path, without the query
  QueryMap query;      // decoded query; a repeated name keeps its last value
  std::string path_param;  // decoded "{id}" or "{*path}" capture
  Headers headers;
  std::string body;
  // The body was larger than the route's limit (or could not be read); `body` is then empty.
  bool body_too_large = false;
  ReplyStream* stream = nullptr;

  std::optional<std::string_view> header(std::string_view name) const { return headers.find(name); }
  // The query value of a name, when present.
  const std::string* param(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
  }
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Adds "Access-Control-Allow-Origin" with the server's own origin (json_response and the
  // media proxy set it; the connection knows the origin).
  bool allow_own_origin = false;
  // The handler has already sent everything through Request::stream.
  bool streamed = false;

  static Response empty(int status) {
    Response r;
    r.status = status;
    return r;
  }
  static Response text(int status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers.add("Content-Type", "text/plain; charset=utf-8");
    return r;
  }
};

}  // namespace qb::server
