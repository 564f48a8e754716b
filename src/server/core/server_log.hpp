#pragma once
// The server's log: one line per failure worth a look, on standard error. A line names the
// request by method and path (never its query) and says what failed in terms of hosts, paths,
// member names and types: never a value, cookie or token.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/http_types.hpp"
#include "music_client/error.hpp"

namespace qb::server {

class ServerLog {
 public:
  using Sink = std::function<void(std::string_view line)>;

  void line(std::string_view text) const;
  // Sends the lines to `sink` instead of standard error (tests); an empty sink restores it.
  void capture(Sink sink);

  // "Quillbeat: GET /api/search: <cause>".
  void request_failed(const Request& request, std::string_view cause) const;
  // A service request that failed: the client's cause where it keeps one (transport, reply
  // decoding), else its message.
  void request_failed(const Request& request, const music::MusicClientError& error) const;

 private:
  mutable std::mutex mutex_;
  Sink sink_;
};

}  // namespace qb::server
