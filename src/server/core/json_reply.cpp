/*
 * Writes JSON values out as replies and reads request bodies and outside text back in. Both reply
 * builders serialise through dump_compact, so a string with broken UTF-8 cannot make a reply
 * throw. read_json_body answers with a value or with a finished 400 reply the caller can send as
 * it is. The search helpers report a miss with an empty result.
 */
#include "core/json_reply.hpp"

#include "quillbeat/common/json_reader.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dump_pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

Response json_response(const json& value) {
  Response r;
  r.status = 200;
  r.body = dump_compact(value);
  r.headers.add("Content-Type", "application/json");
  r.headers.add("Cache-Control", "no-store, no-cache, must-revalidate");
  r.allow_own_origin = true;
  return r;
}

Response json_error(int status, const json& value) {
  Response r;
  r.status = status;
  r.body = dump_compact(value);
  r.headers.add("Content-Type", "application/json");
  return r;
}

Response error_response(int status, std::string_view message) {
  return json_error(status, json{{"error", std::string(message)}});
}

std::optional<json> parse_json_text(std::string_view text) { return json_reader::parse(text); }

std::expected<json, Response> read_json_body(const Request& request) {
  // The size test comes before the parse, so an oversized body costs no tree.
  if (request.body_too_large || request.body.size() > kJsonBodyLimit) return json::object();
  auto read = json_reader::read(request.body);
  if (read.value) return std::move(*read.value);
  if (read.failure == json_reader::Failure::TooDeep) return std::unexpected(error_response(400, "JSON_TOO_DEEP"));
  return json::object();
}

// Listed keys are tried in their given order at this level before any member is searched. A listed
// empty array ends the search here, but one level up it counts as a miss and the next member is
// tried. A nested member that is itself an array is taken whatever its key.
std::vector<json> find_array(const json& value, const std::vector<std::string>& keys) {
  if (value.is_array()) return value.get<std::vector<json>>();
  if (!value.is_object()) return {};
  for (const auto& key : keys) {
    auto it = value.find(key);
    if (it != value.end() && it->is_array()) return it->get<std::vector<json>>();
  }
  for (const auto& [_, member] : value.items()) {
    auto found = find_array(member, keys);
    if (!found.empty()) return found;
  }
  return {};
}

// Shallow: a member of extra replaces the whole member of the same name in base.
json merge_json(json base, json extra) {
  if (!base.is_object() || !extra.is_object()) return base;
  for (auto& [key, value] : extra.items()) base[key] = std::move(value);
  return base;
}

std::string first_kugou_string(const json& value, const std::vector<std::string>& keys) {
  if (!value.is_object()) return {};
  for (const auto& key : keys) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (it->is_string()) {
      auto trimmed = text::trim(it->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    } else if (it->is_number()) {
      // A number is returned as its JSON text, so 0 gives "0" and ends the search, while a blank
      // string lets the next key be tried.
      return it->dump();
    }
  }
  return {};
}

}  // namespace qb::server
