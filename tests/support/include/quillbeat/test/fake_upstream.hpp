#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 standing in for outside services in tests.
// Records every request; answers by route, with control over status, headers, chunked and
// slow bodies, and notices when a client goes away in the middle of a body.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbeat/common/http_client.hpp"

namespace qb::test {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  std::string query;   // raw, without "?"
  std::map<std::string, std::string> params;  // form-decoded query, last value wins
  http::Headers headers;
  std::string body;

  // Form-decoded body fields (application/x-www-form-urlencoded), last value wins.
  std::map<std::string, std::string> form() const;
};

struct FakeResponse {
  int status = 200;
  http::Headers headers;
  std::string body;
  // A streamed body: called until it answers nothing. Each piece is sent at once.
  std::function<std::optional<std::string>()> next_chunk;
  std::chrono::milliseconds chunk_delay{0};
  std::chrono::milliseconds delay{0};  // before anything is sent
  // Sent as Content-Length with a streamed body; without it the body is chunked.
  std::optional<std::uint64_t> content_length;
  bool drop_connection = false;  // close without answering

  static FakeResponse text(int status, std::string body, std::string content_type = "text/plain");
  static FakeResponse json(std::string body, int status = 200);
  static FakeResponse redirect(std::string location, int status = 302);
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

class FakeUpstream {
 public:
  FakeUpstream();
  ~FakeUpstream();
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // method "*" matches every method; the path is matched exactly, without the query.
  void on(std::string method, std::string path, FakeHandler handler);
  void on_any(FakeHandler handler);  // for requests no route matches (default: 404)

  std::vector<FakeRequest> requests() const;
  std::size_t count(const std::string& path) const;
  std::optional<FakeRequest> last(const std::string& path) const;
  void clear_requests();

  // Bodies the server stopped sending because the client went away.
  int disconnects() const;
  bool wait_for_disconnects(int n, std::chrono::milliseconds timeout) const;

  // A body served from memory with Range support (single ranges), as a media host would.
  static FakeResponse ranged(const FakeRequest& request, std::shared_ptr<const std::string> data,
                             std::string content_type);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb::test
