/*
 * Decides which requests may reach a route handler and builds reply heads. screen() checks in a
 * fixed order: Host or absolute-form authority, foreign fetches to /api/, the route, Origin for
 * state-changing requests, the method, then query and path decoding. The first check to fail
 * returns its early reply with no route; a pass returns the route with no reply. Results are
 * written into the request as it goes, so a refused one may be partly filled. The accepted host
 * names and the own origin are built once, from the port.
 */
#include "core/dispatch.hpp"

#include "core/json_reply.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

namespace {

std::string_view reason_of(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // An unlisted code still gets a well-formed line: 418 gives "HTTP/1.1 418 Status".
    default: return "Status";
  }
}

bool is_state_changing(const Route& route, std::string_view method) {
  // Methods::Any counts even for GET: the method filter in screen() does not apply to such routes,
  // so the origin check must cover them.
  return route.methods == Methods::Any || (method != "GET" && method != "HEAD");
}

// A fetch the browser marks as coming from another site (or another port of this one).
bool foreign_fetch(const Request& request) {
  auto site = request.header("sec-fetch-site");
  // Without the header a fetch is not called foreign, as clients other than browsers usually send
  // none.
  return site && (text::iequals(*site, "cross-site") || text::iequals(*site, "same-site"));
}

Response forbidden_origin() { return json_error(403, json{{"error", "FORBIDDEN_ORIGIN"}}); }
Response forbidden_host() { return json_error(403, json{{"error", "FORBIDDEN_HOST"}}); }

}  // namespace

std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_of(status)) + "\r\n";
}

Dispatcher::Dispatcher(const Router& router, std::uint16_t port)
    : router_(router),
      host_ip_("127.0.0.1:" + std::to_string(port)),
      host_name_("localhost:" + std::to_string(port)),
      own_origin_("http://127.0.0.1:" + std::to_string(port)) {}

bool Dispatcher::host_allowed(std::string_view host) const {
  // The port is part of the match: on port 8080 a bare "localhost" is refused. A foreign name made
  // to resolve to this machine is refused too, since the browser still sends that name as Host.
  return host == host_ip_ || text::iequals(host, host_name_);
}

bool Dispatcher::origin_allowed(const Request& request) const {
  if (foreign_fetch(request)) return false;
  if (auto origin = request.header("origin")) return *origin == own_origin_ || text::iequals(*origin, "http://" + host_name_);
  // Neither header spoke against the request; a client outside a browser normally sends no Origin.
  return true;
}

// Stricter than origin_allowed(): a request with neither header is not taken for the page's.
bool Dispatcher::from_own_page(const Request& request) const {
  if (foreign_fetch(request)) return false;
  if (auto origin = request.header("origin")) return origin_allowed(request);
  auto site = request.header("sec-fetch-site");
  return site && text::iequals(*site, "same-origin");
}

Screened Dispatcher::screen(Request& request) const {
  // Exactly one Host; two of them could name two servers at once.
  std::size_t hosts = 0;
  std::optional<std::string_view> host;
  for (const auto& [name, value] : request.headers.items)
    if (text::iequals(name, "host")) {
      ++hosts;
      host = value;
    }
  if (hosts > 1) return {nullptr, Response::text(400, "Bad Request")};

  if (!request.target.starts_with('/')) {
    // Absolute form: its authority replaces the Host header (and must name this server).
    constexpr std::string_view scheme = "http://";
    if (request.target.size() < scheme.size() || !text::iequals(request.target.substr(0, scheme.size()), scheme))
      return {nullptr, Response::text(400, "Bad Request")};
    std::string_view rest = std::string_view(request.target).substr(scheme.size());
    const auto end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    if (!host_allowed(authority)) return {nullptr, forbidden_host()};
    // Copied because `rest` is a view into request.target, which is replaced below.
    std::string origin_form = end == std::string_view::npos ? std::string("/") : std::string(rest.substr(end));
    if (!origin_form.starts_with('/')) origin_form.insert(0, "/");
    request.target = std::move(origin_form);
  } else if (!host || !host_allowed(*host)) {
    return {nullptr, forbidden_host()};
  }
  // Must follow the rewrite above, so that both target forms are matched by the same path.
  request.path = request.target.substr(0, request.target.find('?'));

  // The page is same-origin: nothing another site links to or embeds may reach the API.
  if (request.path.starts_with("/api/") && foreign_fetch(request)) return {nullptr, forbidden_origin()};

  auto match = router_.match(request.path);
  if (!match) return {nullptr, Response::empty(404)};
  const Route& route = *match->route;
  // Comes before the method filter, so a foreign POST to a GET route gets 403, not 405.
  if (is_state_changing(route, request.method) && !origin_allowed(request)) return {nullptr, forbidden_origin()};
  if (route.methods == Methods::Get && request.method != "GET" && request.method != "HEAD") {
    Response r = Response::empty(405);
    r.headers.add("Allow", "GET,HEAD");
    return {nullptr, std::move(r)};
  }
  auto q = request.target.find('?');
  auto query = decode_query(q == std::string::npos ? std::string_view() : std::string_view(request.target).substr(q + 1));
  if (!query) return {nullptr, Response::text(400, "Failed to deserialize query string")};
  request.query = std::move(*query);
  if (!match->raw_capture.empty()) {
    auto capture = decode_path_capture(match->raw_capture);
    if (!capture) return {nullptr, Response::text(400, "Invalid URL: path is not valid UTF-8")};
    request.path_param = std::move(*capture);
  }
  return {&route, std::nullopt};
}

std::string Dispatcher::reply_head(int status, const Headers& headers, bool allow_own_origin, bool keep_alive) const {
  std::string out = status_line(status);
  for (const auto& [k, v] : headers.items) {
    // Only the failing pair is left out; the rest of the head still goes.
    if (!text::is_safe_header_value(k) || !text::is_safe_header_value(v)) continue;
    if (text::iequals(k, "Access-Control-Allow-Origin")) continue;
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  if (allow_own_origin) out += "Access-Control-Allow-Origin: " + own_origin_ + "\r\n";
  // HTTP/1.1 connections stay open by default, so only a close is announced. The caller still adds
  // the body's framing and the blank line.
  if (!keep_alive) out += "Connection: close\r\n";
  return out;
}

}  // namespace qb::server
