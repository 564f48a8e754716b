/*
 * Keeps the route table and finds the route for a raw request path, and decodes the query and
 * captured path text. add splits each pattern once, and match compares those stored pieces with
 * the still encoded request path. Captures therefore leave match undecoded, and
 * decode_path_capture is the step that follows. A match points into the route list, so adding a
 * route afterwards can leave that pointer dangling.
 */
#include "core/router.hpp"

#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

// Empty segments are kept: "/a//b/" gives "a", "", "b", "". The views point into the caller's
// text, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) return out;
  for (;;) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

RouteKind kind_of(std::string_view path) {
  // Tested before the plain brace, since a catch-all pattern contains that one too.
  if (path.find("{*") != std::string_view::npos) return RouteKind::CatchAll;
  if (path.find('{') != std::string_view::npos) return RouteKind::Param;
  return RouteKind::Static;
}

}  // namespace

void Router::add(std::string path, Methods methods, Handler handler, std::size_t body_limit, std::size_t body_cost) {
  Route route;
  route.path = std::move(path);
  route.methods = methods;
  route.handler = handler;
  route.body_limit = body_limit;
  // A body_cost of 0 means not given, and the methods then decide the cost.
  route.body_cost = body_cost != 0 ? body_cost : methods == Methods::Get ? kUnreadBodyCost : kJsonTreeBodyCost;
  route.kind = kind_of(route.path);
  for (std::string_view segment : segments(route.path)) route.segments.emplace_back(segment);
  routes_.push_back(std::move(route));
}

std::optional<RouteMatch> Router::match(std::string_view raw_path) const {
  if (!raw_path.starts_with('/')) return std::nullopt;
  const auto wanted = segments(raw_path);
  // Static routes win over parameter routes, which win over the catch-all.
  for (RouteKind pass : {RouteKind::Static, RouteKind::Param, RouteKind::CatchAll}) {
    for (const Route& route : routes_) {
      if (route.kind != pass) continue;
      if (pass == RouteKind::Static) {
        if (route.path == raw_path) return RouteMatch{&route, {}};
        continue;
      }
      const auto& pattern = route.segments;
      if (pass == RouteKind::CatchAll) {
        // The catch-all is taken to be the last segment, so everything before it must match
        // literally.
        const std::size_t fixed = pattern.size() - 1;
        if (wanted.size() <= fixed) continue;
        bool ok = true;
        for (std::size_t i = 0; i < fixed && ok; ++i) ok = pattern[i] == wanted[i];
        if (!ok) continue;
        std::string_view rest = raw_path.substr(1);
        // Each step drops one fixed segment and its slash: for "/api/f/{*p}" and "/api/f/a/b" the
        // rest goes from "api/f/a/b" to "f/a/b" to "a/b".
        for (std::size_t i = 0; i < fixed; ++i) rest.remove_prefix(pattern[i].size() + 1);
        // "/api/f/" has enough segments but nothing left to capture, so it does not match.
        if (rest.empty()) continue;
        return RouteMatch{&route, std::string(rest)};
      }
      if (pattern.size() != wanted.size()) continue;
      std::string capture;
      bool ok = true;
      for (std::size_t i = 0; i < pattern.size() && ok; ++i) {
        if (pattern[i].starts_with('{')) {
          // A parameter never matches an empty segment, so "/y/" does not reach "/y/{id}".
          if (wanted[i].empty()) ok = false;
          capture = std::string(wanted[i]);
        } else {
          ok = pattern[i] == wanted[i];
        }
      }
      if (ok) return RouteMatch{&route, std::move(capture)};
    }
  }
  return std::nullopt;
}

std::optional<QueryMap> decode_query(std::string_view raw) {
  QueryMap out;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Decoding comes after the splits, so an encoded "&" or "=" stays part of its key or value.
    auto key = text::percent_decode(pair.substr(0, eq), true);
    auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                              : text::percent_decode(pair.substr(eq + 1), true);
    if (!key || !value || !text::is_valid_utf8(*key) || !text::is_valid_utf8(*value)) return std::nullopt;
    // With a repeated key the last value wins.
    out.insert_or_assign(std::move(*key), std::move(*value));
  }
  return out;
}

std::optional<std::string> decode_path_capture(std::string_view raw) {
  auto decoded = text::percent_decode(raw, false);
  if (!decoded || !text::is_valid_utf8(*decoded)) return std::nullopt;
  return decoded;
}

}  // namespace qb::server
