/*
 * Builds and sends CGI requests: qq_cgi_query makes the query text a caller puts into its URL, and
 * qq_cgi_get sends the request and turns the answer into JSON or an error text.
 */
#include "qq/cgi.hpp"

#include "core/json_reply.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

std::string qq_cgi_query(QueryFields fields) {
  // Appended without a check for repeats: {"cid", "1"} gives "cid=1&format=json&...", and a
  // "format" given by the caller would appear twice.
  for (auto& [name, value] : QueryFields{{"format", "json"},
                                         {"inCharset", "utf8"},
                                         {"outCharset", "utf-8"},
                                         {"notice", "0"},
                                         {"platform", "yqq.json"},
                                         {"needNewCode", "0"}})
    fields.emplace_back(std::move(name), std::move(value));
  return text::form_encode(fields);
}

std::expected<nlohmann::json, std::string> qq_cgi_get(const ApiState& state, const QqCgiRequest& request) {
  http::Request r;
  r.method = "GET";
  r.url = request.url;
  if (!request.referer.empty()) r.headers.add("Referer", request.referer);
  if (!request.cookie.empty()) r.headers.add("Cookie", request.cookie);
  auto answer = state.http_client->send(r);
  if (!answer) return std::unexpected(answer.error().message);
  // Tested before parsing, so a 404 with a JSON body is an error here; with check_status off that
  // same body is returned.
  if (request.check_status && answer->status >= 400 && answer->status <= 599)
    return std::unexpected("HTTP status " + std::to_string(answer->status) + " from " +
                           http::url_without_query(request.url));
  auto body = parse_json_text(answer->body);
  if (!body) return std::unexpected("invalid JSON from " + http::url_without_query(request.url));
  return std::move(*body);
}

}  // namespace qb::server
