#pragma once
// One outside request of the Kugou service with the server's own HTTP client. Error texts
// name host, path and status only: Kugou's queries carry the user id and token, and the
// requests carry the cookie.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quillbeat/common/http_client.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// The reply, or the transport's error text, or "HTTP status N from URL" for 400..599.
std::expected<http::Response, std::string> kugou_send(const ApiState& state, const http::Request& request);

// The reply body as text in the character set its Content-Type names (a byte-order mark
// decides first; UTF-8 otherwise; malformed bytes become U+FFFD).
std::string kugou_body_text(const http::Response& response);

// The body text parsed as JSON (nesting limited); nothing when it is not JSON.
std::optional<nlohmann::json> kugou_reply_json(const http::Response& response);
// The same, with JSON null for a body that is not JSON.
nlohmann::json kugou_body_json(const http::Response& response);

}  // namespace qb::server
