#pragma once
// Path routing with the method filters of the route table: GET routes also answer HEAD and
// refuse other methods with 405; "any" routes see every method.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/body_budget.hpp"
#include "core/http_types.hpp"
#include "core/state_ptr.hpp"

namespace qb::server {

using Handler = Response (*)(const StatePtr& state, Request& request);

enum class Methods { Get, Any };

inline constexpr std::size_t kDefaultBodyLimit = 2'097'152;

enum class RouteKind { Static, Param, CatchAll };

struct Route {
  std::string path;  // "/api/x", "/api/y/{id}", "/{*path}"
  Methods methods = Methods::Get;
  Handler handler = nullptr;
  std::size_t body_limit = kDefaultBodyLimit;
  // What a body costs while the route handles it, as a multiple of its size (body_budget.hpp).
  std::size_t body_cost = kUnreadBodyCost;
  // The pattern split once, when the route is added.
  RouteKind kind = RouteKind::Static;
  std::vector<std::string> segments;
};

struct RouteMatch {
  const Route* route = nullptr;
  std::string raw_capture;  // still percent-encoded
};

class Router {
 public:
  // A GET route never reads a body; an "any" route parses its JSON body into a tree unless
  // `body_cost` says otherwise.
  void add(std::string path, Methods methods, Handler handler, std::size_t body_limit = kDefaultBodyLimit,
           std::size_t body_cost = 0);
  std::optional<RouteMatch> match(std::string_view raw_path) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// The route table of the local API, in registration order.
Router build_router();

// "a=1&b=x+y" -> map; nothing when a percent escape or the decoded UTF-8 is malformed.
std::optional<QueryMap> decode_query(std::string_view raw_query);
// A captured path segment (or rest of path) decoded; nothing when undecodable.
std::optional<std::string> decode_path_capture(std::string_view raw);

}  // namespace qb::server
