/*
 * Sends one Kugou request, turns failures into error text, and decodes and parses the reply body.
 * Callers take the response from kugou_send and hand it to one of the body readers;
 * kugou_reply_json goes through kugou_body_text only when the bytes may need converting.
 */
#include "kugou/fetch.hpp"

#include "core/json_reply.hpp"
#include "quillbeat/common/charset.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

std::expected<http::Response, std::string> kugou_send(const ApiState& state, const http::Request& request) {
  auto answer = state.http_client->send(request);
  if (!answer) return std::unexpected(answer.error().message);
  // A status outside 400 to 599 is handed back as a reply, so a redirect status that reaches this
  // point is not an error.
  if (answer->status >= 400 && answer->status <= 599)
    return std::unexpected("HTTP status " + std::to_string(answer->status) + " from " +
                           http::url_without_query(request.url));
  return std::move(*answer);
}

std::string kugou_body_text(const http::Response& response) {
  return charset::decode_body(response.body, response.headers.find("content-type"));
}

std::optional<nlohmann::json> kugou_reply_json(const http::Response& response) {
  // Text that is UTF-8 already is read where it lies, not copied first.
  const std::string_view body = response.body;
  const auto type = response.headers.find("content-type");
  const auto label = type ? charset::content_type_charset(*type) : std::nullopt;
  const auto encoding = label ? charset::iconv_name(*label) : std::nullopt;
  const bool bom = body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF");
  // A charset label that iconv_name cannot map counts as no label. The bytes are still checked,
  // because a UTF-8 label alone does not prove the body is valid.
  if (!bom && (!encoding || *encoding == "UTF-8") && text::is_valid_utf8(body)) return parse_json_text(body);
  return parse_json_text(kugou_body_text(response));
}

nlohmann::json kugou_body_json(const http::Response& response) {
  return kugou_reply_json(response).value_or(nlohmann::json(nullptr));
}

}  // namespace qb::server
