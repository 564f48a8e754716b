#include "core/json_reply.hpp"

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

namespace {

// Builds the value as json::parse does, but moves each string out of the parser's buffer
// instead of copying it: a body holding one long text then costs that text once, not twice.
class MovingDom {
 public:
  explicit MovingDom(json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const std::string&) { return put(v); }
  bool string(std::string& v) { return put(std::move(v)); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(std::string& k) {
    slot_ = &(*stack_.back())[std::move(k)];  // a repeated key keeps its last value, as json::parse does
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  template <class V>
  json* place(V&& v) {
    if (stack_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.emplace_back(std::forward<V>(v));
      return &top.back();
    }
    *slot_ = json(std::forward<V>(v));
    return slot_;
  }
  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(json container) {
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> stack_;
  json* slot_ = nullptr;
};

}  // namespace

std::optional<json> parse_json_text(std::string_view text) {
  json value;
  MovingDom dom(value);
  if (!json::sax_parse(text, &dom)) return std::nullopt;
  return value;
}

json read_json_body(const Request& request) {
  if (request.body_too_large || request.body.size() > kJsonBodyLimit) return json::object();
  return parse_json_text(request.body).value_or(json::object());
}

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
      return it->dump();
    }
  }
  return {};
}

json platform_song(music::Song song, std::string_view platform) {
  std::string artist;
  for (std::size_t i = 0; i < song.artists.size(); ++i) {
    if (i > 0) artist += " / ";
    artist += song.artists[i].name;
  }
  std::string artist_id = song.artists.empty() ? std::string() : std::move(song.artists.front().id);
  std::string mid = platform == "qq" ? song.id : std::string();
  return json{{"id", std::move(song.id)},
              {"mid", std::move(mid)},
              {"name", std::move(song.name)},
              {"artist", std::move(artist)},
              {"artistId", std::move(artist_id)},
              {"album", std::move(song.album_name)},
              {"albumId", std::move(song.album_id)},
              {"cover", std::move(song.cover_url)},
              {"source", std::string(platform)}};
}

}  // namespace qb::server
