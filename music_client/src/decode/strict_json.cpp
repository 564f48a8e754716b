/*
 * Turns the text of a reply into a tree of Value nodes and reads plain strings, integers and
 * booleans out of it. parse drives TreeBuilder through the JSON library's event interface, so the
 * library's own object type, which would drop repeated keys, is never built. The decode_value
 * overloads and the helpers in detail then serve the record templates of the header. Failures
 * travel as Error values, and exceptions thrown during parsing are caught in parse.
 */
#include "decode/strict_json.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace qb::music::decode {
namespace {

// Deep enough for every reply; shallow enough that building, decoding and freeing the tree
// never exhausts the stack.
constexpr std::size_t kMaxDepth = 128;

// Receives parser events and grows the tree under root. stack_ holds the path of open containers,
// innermost last, and returning false from an event stops the parser.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value root;
  // Stays empty until an event records a reason; parse falls back to a general message when it is
  // empty.
  std::string failure;

  bool null() override { return put(Value{}); }
  bool boolean(bool b) override {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = b;
    return put(std::move(v));
  }
  // The sign picks the kind, so Negative never holds zero: -0 arrives here as n == 0 and is stored
  // as Unsigned 0.
  bool number_integer(number_integer_t n) override {
    Value v;
    if (n < 0) {
      v.kind = Value::Kind::Negative;
      v.negative = n;
    } else {
      v.kind = Value::Kind::Unsigned;
      v.unsigned_value = static_cast<std::uint64_t>(n);
    }
    return put(std::move(v));
  }
  bool number_unsigned(number_unsigned_t n) override {
    Value v;
    v.kind = Value::Kind::Unsigned;
    v.unsigned_value = n;
    return put(std::move(v));
  }
  bool number_float(number_float_t f, const string_t&) override {
    Value v;
    v.kind = Value::Kind::Float;
    v.number = f;
    return put(std::move(v));
  }
  bool string(string_t& s) override {
    Value v;
    v.kind = Value::Kind::String;
    v.string = std::move(s);
    return put(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Value v;
    v.kind = Value::Kind::Object;
    return open(std::move(v));
  }
  // Held back until the member's value arrives, because place adds key and value together.
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Value v;
    v.kind = Value::Kind::Array;
    return open(std::move(v));
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    if (failure.empty()) failure = "not one JSON value (at byte " + std::to_string(position) + ")";
    return false;
  }

 private:
  // Only the innermost open container grows, so pointers to the open ones stay valid.
  Value* place(Value&& v) {
    // With no container open this is the outermost value, which becomes root.
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value* top = stack_.back();
    if (top->kind == Value::Kind::Array) {
      top->items.push_back(std::move(v));
      return &top->items.back();
    }
    // Appended without looking for an equal key, which lets match_members see repeats later.
    top->members.emplace_back(std::move(pending_key_), std::move(v));
    return &top->members.back().second;
  }
  bool put(Value v) { return place(std::move(v)) != nullptr; }
  bool open(Value v) {
    // Checked before the container is placed: 128 may be open at once and the 129th is refused.
    // Scalars do not count.
    if (stack_.size() >= kMaxDepth) {
      failure = "JSON nested too deeply";
      return false;
    }
    // The stack must hold the address of the node inside the tree, not of the local v, or later
    // children would be lost.
    stack_.push_back(place(std::move(v)));
    return true;
  }

  std::vector<Value*> stack_;
  string_t pending_key_;
};

}  // namespace

Result<Value> parse(std::string_view body) {
  TreeBuilder builder;
  bool ok = false;
  try {
    // The last two arguments demand that the input ends after the value and reject comments.
    ok = nlohmann::json::sax_parse(body, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::unexpected(Error{builder.failure.empty() ? "not one JSON value" : builder.failure});
  return std::move(builder.root);
}

std::string_view kind_name(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "boolean";
    case Value::Kind::Negative: return "integer";
    case Value::Kind::Unsigned: return "integer";
    case Value::Kind::Float: return "floating point";
    case Value::Kind::String: return "string";
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

Result<std::string> decode_value(const Value& v, Type<std::string>) {
  if (v.kind != Value::Kind::String)
    return std::unexpected(Error{"invalid type: " + std::string(kind_name(v)) + ", expected a string"});
  return v.string;
}

// The kind alone decides, with no conversion between kinds: 3.0 is a Float and fails here although
// it is whole.
Result<std::uint64_t> decode_value(const Value& v, Type<std::uint64_t>) {
  if (v.kind == Value::Kind::Unsigned) return v.unsigned_value;
  if (v.kind == Value::Kind::Negative) return std::unexpected(Error{"invalid value: negative integer, expected u64"});
  return std::unexpected(Error{"invalid type: " + std::string(kind_name(v)) + ", expected u64"});
}

Result<std::int64_t> decode_value(const Value& v, Type<std::int64_t>) {
  if (v.kind == Value::Kind::Negative) return v.negative;
  if (v.kind == Value::Kind::Unsigned) {
    // Unsigned reaches twice as far as i64. 9223372036854775807 passes, while 9223372036854775808
    // is refused instead of wrapping to a negative number.
    if (v.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(Error{"invalid value: integer out of range, expected i64"});
    return static_cast<std::int64_t>(v.unsigned_value);
  }
  return std::unexpected(Error{"invalid type: " + std::string(kind_name(v)) + ", expected i64"});
}

Result<bool> decode_value(const Value& v, Type<bool>) {
  if (v.kind != Value::Kind::Bool)
    return std::unexpected(Error{"invalid type: " + std::string(kind_name(v)) + ", expected a boolean"});
  return v.boolean;
}

namespace detail {

// Each enclosing record puts its name in front, so a nested failure reads as a path from the
// outermost struct to the field.
Error record_error(std::string_view name, std::string what) {
  return Error{"struct " + std::string(name) + ": " + std::move(what)};
}

Error wrong_record_type(const Value& v, std::string_view name) {
  return Error{"invalid type: " + std::string(kind_name(v)) + ", expected struct " + std::string(name)};
}

Error wrong_length(std::string_view name, std::size_t got, std::size_t want) {
  return record_error(name, "invalid length " + std::to_string(got) + ", expected " + std::to_string(want) + " elements");
}

// The caller passes count null slots. A slot still null afterwards means the key was absent, which
// read_field judges. Filled slots point into object, so it must outlive them.
std::optional<Error> match_members(const Value& object, std::string_view name, const std::string_view* keys,
                                   const std::string_view* alts, const Value** slots, std::size_t count) {
  for (const auto& [key, value] : object.members) {
    for (std::size_t i = 0; i < count; ++i) {
      // An empty alternative means there is none; without that test a member with the key "" would
      // match every field that has no alternative.
      if (key != keys[i] && (alts[i].empty() || key != alts[i])) continue;
      // The slot is shared by a key and its alternative, so "ar" followed by "artists" is caught
      // here too, and reported under the main key.
      if (slots[i]) return record_error(name, "duplicate field `" + std::string(keys[i]) + "`");
      slots[i] = &value;
      break;
    }
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace qb::music::decode
