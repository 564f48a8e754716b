#pragma once
// GET requests to QQ Music's legacy CGI endpoints (comments, playlists) with the server's own
// HTTP client. Error texts name host, path and status only: the query carries the account
// number and the request the user's cookie.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/api_state.hpp"

namespace qb::server {

struct QqCgiRequest {
  std::string url;           // full address, query included
  std::string referer;
  std::string cookie;        // sent as stored; empty: no Cookie header
  bool check_status = true;  // 400..599 fails; false reads any answer's body
};

using QueryFields = std::vector<std::pair<std::string, std::string>>;

// The form-encoded query of a CGI request: `fields`, then the format fields every CGI wants
// (JSON out, UTF-8 both ways, no notice, the web player's platform).
std::string qq_cgi_query(QueryFields fields);

// The answer body as JSON, or the error text: the transport's, "HTTP status N from URL" or
// "invalid JSON from URL" (URL without its query).
std::expected<nlohmann::json, std::string> qq_cgi_get(const ApiState& state, const QqCgiRequest& request);

}  // namespace qb::server
