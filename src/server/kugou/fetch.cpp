#include "kugou/fetch.hpp"

#include "quillbeat/common/charset.hpp"

namespace qb::server {

std::expected<http::Response, std::string> kugou_send(const ApiState& state, const http::Request& request) {
  auto answer = state.http_client->send(request);
  if (!answer) return std::unexpected(answer.error().message);
  if (answer->status >= 400 && answer->status <= 599)
    return std::unexpected("HTTP status " + std::to_string(answer->status) + " from " +
                           http::url_without_query(request.url));
  return std::move(*answer);
}

std::string kugou_body_text(const http::Response& response) {
  return charset::decode_body(response.body, response.headers.find("content-type"));
}

nlohmann::json kugou_body_json(const http::Response& response) {
  auto value = nlohmann::json::parse(kugou_body_text(response), nullptr, false);
  return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

}  // namespace qb::server
