#pragma once
// The JSON conventions of the local API: the success reply, the forgiving body reader and
// the small helpers several route families share.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http_types.hpp"

namespace qb::server {

using json = nlohmann::json;

// 200, compact JSON, "Content-Type: application/json", no-store caching, own-origin CORS.
Response json_response(const json& value);
// A failure: the status with a JSON body and content type, without the two success headers.
Response json_error(int status, const json& value);
// {"error": message} with the status.
Response error_response(int status, std::string_view message);

// Compact JSON as replies write it (UTF-8 kept; invalid UTF-8 replaced rather than thrown).
std::string dump_compact(const json& value);
// Two-space indentation, as files written by the server use.
std::string dump_pretty(const json& value);

// JSON text from outside parsed as json::parse does (strict, whole input), each string held
// once; nothing when it is not JSON or nested deeper than json_reader::kMaxDepth.
std::optional<json> parse_json_text(std::string_view text);

inline constexpr std::size_t kJsonBodyLimit = 2'097'152;
// The body as JSON: too large, unreadable, empty or invalid gives {}; other kinds stay as they
// are. A body nested past the reader's limit is valid JSON that nothing here can read: it is
// refused (400 {"error": "JSON_TOO_DEEP"}) rather than taken for an empty one.
std::expected<json, Response> read_json_body(const Request& request);

std::vector<json> find_array(const json& value, const std::vector<std::string>& keys);
json merge_json(json base, json extra);
std::string first_kugou_string(const json& value, const std::vector<std::string>& keys);

}  // namespace qb::server
