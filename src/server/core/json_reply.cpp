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

// A strict JSON reader that accepts exactly what json::parse accepts and builds the same value,
// but writes each string once, into room reserved to its size: nlohmann's lexer keeps two
// growing copies of the token being read, so a 60 MiB text member cost three times its size.
// Containers are kept on an explicit stack, so deep nesting cannot overflow the thread's stack.
class JsonText {
 public:
  explicit JsonText(std::string_view text) : in_(text) {}

  std::optional<json> document() {
    if (in_.starts_with("\xEF\xBB\xBF")) at_ = 3;  // a byte-order mark, as json::parse skips it
    json root;
    json* target = &root;
    for (;;) {
      skip_space();
      if (at_ == in_.size()) return std::nullopt;
      const char c = in_[at_];
      if (c == '{' || c == '[') {
        ++at_;
        *target = c == '{' ? json::object() : json::array();
        skip_space();
        if (at_ < in_.size() && in_[at_] == (c == '{' ? '}' : ']')) {
          ++at_;
        } else {
          open_.push_back(target);
          if (!(target = next_slot())) return std::nullopt;
          continue;
        }
      } else if (c == '"') {
        std::string s;
        if (!string(s)) return std::nullopt;
        *target = std::move(s);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!number(*target)) return std::nullopt;
      } else if (!literal(*target)) {
        return std::nullopt;
      }
      // A value is complete: close the containers that end here, then find the next slot.
      for (;;) {
        skip_space();
        if (open_.empty()) {
          // json::parse takes a NUL where a token would start as the end of the input.
          if (at_ != in_.size() && in_[at_] != '\0') return std::nullopt;
          return root;
        }
        if (at_ == in_.size()) return std::nullopt;
        const char next = in_[at_++];
        if (next == ',') {
          if (!(target = next_slot())) return std::nullopt;
          break;
        }
        if (next != (open_.back()->is_object() ? '}' : ']')) return std::nullopt;
        open_.pop_back();
      }
    }
  }

 private:
  void skip_space() {
    while (at_ < in_.size() && (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\n' || in_[at_] == '\r')) ++at_;
  }

  // Where the next element of the innermost open container goes; for an object, after its
  // key and colon. A repeated key keeps its last value, as json::parse does.
  json* next_slot() {
    json& top = *open_.back();
    if (top.is_array()) {
      top.emplace_back();
      return &top.back();
    }
    skip_space();
    if (at_ == in_.size() || in_[at_] != '"') return nullptr;
    std::string key;
    if (!string(key)) return nullptr;
    skip_space();
    if (at_ == in_.size() || in_[at_] != ':') return nullptr;
    ++at_;
    return &top[std::move(key)];
  }

  bool literal(json& out) {
    const std::string_view rest = in_.substr(at_);
    for (const auto& [word, value] : {std::pair<std::string_view, json>{"true", true}, {"false", false}, {"null", nullptr}}) {
      if (!rest.starts_with(word)) continue;
      out = value;
      at_ += word.size();
      return true;
    }
    return false;
  }

  bool digits() {
    const std::size_t from = at_;
    while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
    return at_ > from;
  }

  // The grammar is checked here; the value comes from json::parse on the short token, so
  // integers, unsigned values, overflow and floats convert exactly as it converts them.
  bool number(json& out) {
    const std::size_t from = at_;
    if (in_[at_] == '-') ++at_;
    if (at_ < in_.size() && in_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (at_ < in_.size() && in_[at_] == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (at_ < in_.size() && (in_[at_] == 'e' || in_[at_] == 'E')) {
      ++at_;
      if (at_ < in_.size() && (in_[at_] == '+' || in_[at_] == '-')) ++at_;
      if (!digits()) return false;
    }
    out = json::parse(in_.substr(from, at_ - from), nullptr, false);
    return !out.is_discarded();
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u" at `at`, all before `end`; -1 when they are not there.
  long code_unit(std::size_t at, std::size_t end) const {
    if (at + 4 > end) return -1;
    long v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const int d = hex(in_[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  static void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Length of the well-formed UTF-8 sequence starting at `at` and ending before `end`; 0 if none.
  std::size_t utf8_length(std::size_t at, std::size_t end) const {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in_[i]); };
    const unsigned char b = byte(at);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b == 0xE0) n = 3, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) n = 3;
    else if (b == 0xED) n = 3, hi = 0x9F;
    else if (b == 0xF0) n = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) n = 4;
    else if (b == 0xF4) n = 4, hi = 0x8F;
    else return 0;
    if (at + n > end) return 0;
    if (byte(at + 1) < lo || byte(at + 1) > hi) return 0;
    for (std::size_t i = at + 2; i < at + n; ++i)
      if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return n;
  }

  // A string at the opening quote, decoded into `out`.
  bool string(std::string& out) {
    ++at_;
    // The closing quote first, so the text is reserved once (decoding never lengthens it).
    std::size_t end = at_;
    while (end < in_.size() && in_[end] != '"') end += in_[end] == '\\' ? 2 : 1;
    if (end >= in_.size()) return false;
    out.reserve(end - at_);
    while (at_ < end) {
      const std::size_t run = at_;
      while (at_ < end) {
        const auto c = static_cast<unsigned char>(in_[at_]);
        if (c < 0x20 || c >= 0x80 || c == '\\') break;
        ++at_;
      }
      out.append(in_.data() + run, at_ - run);
      if (at_ == end) break;
      const auto c = static_cast<unsigned char>(in_[at_]);
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t n = utf8_length(at_, end);
        if (n == 0) return false;
        out.append(in_.data() + at_, n);
        at_ += n;
        continue;
      }
      const char e = in_[at_ + 1];
      at_ += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          long cp = code_unit(at_, end);
          if (cp < 0) return false;
          at_ += 4;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (at_ + 2 > end || in_[at_] != '\\' || in_[at_ + 1] != 'u') return false;
            const long low = code_unit(at_ + 2, end);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            at_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, static_cast<unsigned long>(cp));
          break;
        }
        default:
          return false;
      }
    }
    at_ = end + 1;
    return true;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::vector<json*> open_;  // containers being filled, innermost last
};

}  // namespace

std::optional<json> parse_json_text(std::string_view text) { return JsonText(text).document(); }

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

}  // namespace qb::server
