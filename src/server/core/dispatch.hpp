#pragma once
// Screening of a request before its handler runs: Host, absolute-form targets, Origin and
// Sec-Fetch-Site, method filters, query and path decoding. Plain functions over our own
// Request type, so the rules are tested without sockets; the connection loop only moves bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_types.hpp"
#include "core/router.hpp"

namespace qb::server {

struct Screened {
  const Route* route = nullptr;  // set when the request may go to its handler
  std::optional<Response> early;  // the reply when it may not
};

class Dispatcher {
 public:
  Dispatcher(const Router& router, std::uint16_t port);

  const std::string& own_origin() const { return own_origin_; }

  // Decides whether the request reaches a handler. Fills `path`, `query` and `path_param`;
  // an absolute-form target naming this server is rewritten to its path and query.
  Screened screen(Request& request) const;

  // The request comes from the page itself (same-origin fetch or our own Origin); such
  // requests may use the connection slots kept for the page.
  bool from_own_page(const Request& request) const;

  // Status line and headers of a reply, up to (not including) the blank line. Handler
  // headers that would split the head, and any handler-made cross-origin header, are dropped;
  // the one cross-origin header is ours, added when `allow_own_origin`.
  std::string reply_head(int status, const Headers& headers, bool allow_own_origin, bool keep_alive) const;

 private:
  bool host_allowed(std::string_view host) const;
  bool origin_allowed(const Request& request) const;

  const Router& router_;
  std::string host_ip_, host_name_, own_origin_;
};

// "HTTP/1.1 <status> <reason>\r\n".
std::string status_line(int status);

}  // namespace qb::server
