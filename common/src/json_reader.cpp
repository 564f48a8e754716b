#include "quillbeat/common/json_reader.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <utility>
#include <vector>

namespace qb::json_reader {
namespace {

using json = nlohmann::json;

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `at`; -1 when they are not all there.
long code_unit(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int d = hex(s[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

std::size_t utf8_size(unsigned long cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

void append_utf8(std::string& out, unsigned long cp) {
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

// Length of the well-formed UTF-8 sequence at `at`, all of it inside `s`; 0 if none.
std::size_t utf8_length(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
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
  if (at + n > s.size()) return 0;
  if (byte(at + 1) < lo || byte(at + 1) > hi) return 0;
  for (std::size_t i = at + 2; i < at + n; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return n;
}

// Walks a string's raw bytes (between the quotes) as json::parse does: checks them, and
// appends the decoded text to `out` and counts its length when asked.
bool unescape(std::string_view raw, std::string* out, std::size_t* length) {
  std::size_t at = 0, count = 0;
  while (at < raw.size()) {
    const std::size_t run = at;
    while (at < raw.size()) {
      const auto c = static_cast<unsigned char>(raw[at]);
      if (c < 0x20 || c >= 0x80 || c == '\\') break;
      ++at;
    }
    if (out) out->append(raw.data() + run, at - run);
    count += at - run;
    if (at == raw.size()) break;
    const auto c = static_cast<unsigned char>(raw[at]);
    if (c < 0x20) return false;
    if (c >= 0x80) {
      const std::size_t n = utf8_length(raw, at);
      if (n == 0) return false;
      if (out) out->append(raw.data() + at, n);
      count += n;
      at += n;
      continue;
    }
    if (at + 1 >= raw.size()) return false;
    const char e = raw[at + 1];
    at += 2;
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        long cp = code_unit(raw, at);
        if (cp < 0) return false;
        at += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (at + 2 > raw.size() || raw[at] != '\\' || raw[at + 1] != 'u') return false;
          const long low = code_unit(raw, at + 2);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          at += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, static_cast<unsigned long>(cp));
        count += utf8_size(static_cast<unsigned long>(cp));
        continue;
      }
      default:
        return false;
    }
    if (out) *out += plain;
    ++count;
  }
  if (length) *length = count;
  return true;
}

// A number token json::parse keeps as an integer without help: at most 18 digits, no fraction
// or exponent.
bool is_short_integer(std::string_view raw) {
  const std::size_t digits = raw.size() - (raw.front() == '-' ? 1 : 0);
  return digits <= 18 && raw.find_first_of(".eE") == std::string_view::npos;
}

// json::parse refuses a number whose value is beyond double's range (it does not make it
// infinite); one too small for a double becomes zero or a denormal and is kept. Read in the C
// locale: a desktop shell may have set a locale whose decimal point is a comma.
bool in_double_range(std::string_view raw) {
  static const locale_t c_numbers = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string token(raw);
  const double value = c_numbers ? ::strtod_l(token.c_str(), nullptr, c_numbers) : std::strtod(token.c_str(), nullptr);
  return std::isfinite(value);
}

class Lexer {
 public:
  explicit Lexer(std::string_view in) : in_(in) {
    if (in_.starts_with("\xEF\xBB\xBF")) at_ = 3;  // a byte-order mark, as json::parse skips it
  }

  void skip_space() {
    while (at_ < in_.size() && (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\n' || in_[at_] == '\r')) ++at_;
  }
  bool done() const { return at_ == in_.size(); }
  char peek() const { return in_[at_]; }
  char take() { return in_[at_++]; }

  // A scalar value starting here.
  bool scalar(Token& t) {
    const char c = in_[at_];
    if (c == '"') return string(t);
    if (c == '-' || (c >= '0' && c <= '9')) return number(t);
    for (const auto& [word, kind] : {std::pair<std::string_view, Token::Kind>{"true", Token::Kind::True},
                                     {"false", Token::Kind::False},
                                     {"null", Token::Kind::Null}}) {
      if (!in_.substr(at_).starts_with(word)) continue;
      t.kind = kind;
      t.raw = in_.substr(at_, word.size());
      at_ += word.size();
      return true;
    }
    return false;
  }

  // A string at its opening quote.
  bool string(Token& t) {
    if (at_ == in_.size() || in_[at_] != '"') return false;
    std::size_t end = ++at_;
    while (end < in_.size() && in_[end] != '"') end += in_[end] == '\\' ? 2 : 1;
    if (end >= in_.size()) return false;
    t.kind = Token::Kind::String;
    t.raw = in_.substr(at_, end - at_);
    at_ = end + 1;
    return unescape(t.raw, nullptr, nullptr);
  }

 private:
  bool digits() {
    const std::size_t from = at_;
    while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
    return at_ > from;
  }

  bool number(Token& t) {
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
    t.kind = Token::Kind::Number;
    t.raw = in_.substr(from, at_ - from);
    return is_short_integer(t.raw) || in_double_range(t.raw);
  }

  std::string_view in_;
  std::size_t at_ = 0;
};

// The name of the next member of an open object: the quoted name, then ":".
Scan member_name(Lexer& lx, Visitor& v) {
  lx.skip_space();
  Token name;
  if (lx.done() || !lx.string(name)) return Scan::NotJson;
  if (!v.key(name)) return Scan::Stopped;
  lx.skip_space();
  if (lx.done() || lx.take() != ':') return Scan::NotJson;
  return Scan::Ok;
}

// Builds the value json::parse would build. Only the innermost open container grows, so
// pointers to the open ones stay valid; a repeated member name keeps its last value.
class TreeBuilder final : public Visitor {
 public:
  json root;

  bool open(bool object) override {
    json* at = slot();
    *at = object ? json::object() : json::array();
    open_.push_back(at);
    return true;
  }
  bool close() override {
    open_.pop_back();
    return true;
  }
  bool key(const Token& name) override {
    member_ = &(*open_.back())[name.text()];
    return true;
  }
  bool scalar(const Token& value) override {
    *slot() = value.value();
    return true;
  }

 private:
  json* slot() {
    if (open_.empty()) return &root;
    json& top = *open_.back();
    if (!top.is_array()) return member_;
    top.emplace_back();
    return &top.back();
  }

  std::vector<json*> open_;
  json* member_ = nullptr;
};

}  // namespace

std::string Token::text() const {
  std::string out;
  if (kind != Kind::String) return out;
  out.reserve(raw.size());  // undoing escapes never lengthens the text
  unescape(raw, &out, nullptr);
  return out;
}

std::size_t Token::text_size() const {
  std::size_t n = 0;
  if (kind == Kind::String) unescape(raw, nullptr, &n);
  return n;
}

json Token::value() const {
  switch (kind) {
    case Kind::String: return json(text());
    case Kind::True: return json(true);
    case Kind::False: return json(false);
    case Kind::Null: return json(nullptr);
    case Kind::Number: break;
  }
  if (is_short_integer(raw)) {
    std::int64_t n = 0;
    std::from_chars(raw.data(), raw.data() + raw.size(), n);
    if (raw.front() == '-') return json(n);  // "-0" too: json::parse keeps it signed
    return json(static_cast<std::uint64_t>(n));
  }
  // Long integers, fractions and exponents convert exactly as json::parse converts them.
  return json::parse(raw, nullptr, false);
}

Scan scan(std::string_view text, Visitor& v, std::size_t max_depth) {
  Lexer lx(text);
  std::vector<bool> objects;  // the open containers, innermost last: true for an object
  for (;;) {
    lx.skip_space();
    if (lx.done()) return Scan::NotJson;
    const char c = lx.peek();
    if (c == '{' || c == '[') {
      lx.take();
      if (objects.size() >= max_depth) return Scan::TooDeep;
      const bool object = c == '{';
      if (!v.open(object)) return Scan::Stopped;
      lx.skip_space();
      if (!lx.done() && lx.peek() == (object ? '}' : ']')) {
        lx.take();
        if (!v.close()) return Scan::Stopped;
      } else {
        objects.push_back(object);
        if (object)
          if (const Scan s = member_name(lx, v); s != Scan::Ok) return s;
        continue;
      }
    } else {
      Token t;
      if (!lx.scalar(t)) return Scan::NotJson;
      if (!v.scalar(t)) return Scan::Stopped;
    }
    // A value is complete: close the containers that end here, then go on to the next value.
    for (;;) {
      lx.skip_space();
      if (objects.empty()) {
        // json::parse takes a NUL where a token would start as the end of the input.
        return lx.done() || lx.peek() == '\0' ? Scan::Ok : Scan::NotJson;
      }
      if (lx.done()) return Scan::NotJson;
      const char next = lx.take();
      if (next == ',') {
        if (objects.back())
          if (const Scan s = member_name(lx, v); s != Scan::Ok) return s;
        break;
      }
      if (next != (objects.back() ? '}' : ']')) return Scan::NotJson;
      objects.pop_back();
      if (!v.close()) return Scan::Stopped;
    }
  }
}

Result read(std::string_view text, std::size_t max_depth) {
  TreeBuilder builder;
  Result r;
  switch (scan(text, builder, max_depth)) {
    case Scan::Ok: r.value = std::move(builder.root); break;
    case Scan::TooDeep: r.failure = Failure::TooDeep; break;
    default: r.failure = Failure::NotJson; break;
  }
  return r;
}

}  // namespace qb::json_reader
