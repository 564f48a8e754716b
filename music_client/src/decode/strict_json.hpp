#pragma once
// Strict decoding of service replies into records.
//
// A record is a JSON object, or an array holding exactly its members in declared order. Keys
// match exactly; keys a record does not list are skipped; a missing required member, a listed
// member given twice (a key and its alternative count as one member) and a value of the wrong
// JSON type all fail. The JSON library keeps the last of two equal keys silently, so replies
// are parsed into a tree of our own that keeps every member.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qb::music::decode {

struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Negative, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t negative = 0;   // Negative: integers below zero
  std::uint64_t unsigned_value = 0;  // Unsigned: integers from zero
  double number = 0;           // Float: fractions, exponents, integers beyond 64 bits
  std::string string;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;  // in order, repeats kept
};

struct Error {
  std::string message;  // names keys and types only, never values
};

template <class T>
using Result = std::expected<T, Error>;

// Exactly one JSON value; only white space may follow it. Nesting is limited.
Result<Value> parse(std::string_view body);

std::string_view kind_name(const Value& v);

template <class T>
struct Type {};

// A JSON array of exactly one element.
template <class T>
struct Single {
  T value;
};

Result<std::string> decode_value(const Value& v, Type<std::string>);
Result<std::uint64_t> decode_value(const Value& v, Type<std::uint64_t>);
Result<std::int64_t> decode_value(const Value& v, Type<std::int64_t>);
Result<bool> decode_value(const Value& v, Type<bool>);

template <class T>
Result<std::vector<T>> decode_value(const Value& v, Type<std::vector<T>>) {
  if (v.kind != Value::Kind::Array) return std::unexpected(Error{"invalid type: " + std::string(kind_name(v)) + ", expected a sequence"});
  std::vector<T> out;
  out.reserve(v.items.size());
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    auto r = decode_value(v.items[i], Type<T>{});
    if (!r) return std::unexpected(Error{"[" + std::to_string(i) + "]: " + r.error().message});
    out.push_back(std::move(*r));
  }
  return out;
}

template <class T>
Result<std::optional<T>> decode_value(const Value& v, Type<std::optional<T>>) {
  if (v.kind == Value::Kind::Null) return std::optional<T>();
  auto r = decode_value(v, Type<T>{});
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(std::move(*r));
}

template <class T>
Result<Single<T>> decode_value(const Value& v, Type<Single<T>>) {
  if (v.kind != Value::Kind::Array) return std::unexpected(Error{"invalid type: " + std::string(kind_name(v)) + ", expected an array of one element"});
  if (v.items.size() != 1)
    return std::unexpected(Error{"invalid length " + std::to_string(v.items.size()) + ", expected an array of one element"});
  auto r = decode_value(v.items[0], Type<T>{});
  if (!r) return std::unexpected(r.error());
  return Single<T>{std::move(*r)};
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Reads one record. Construct it over the value with the record's members in declared order,
// read each member into its field, and finish. The first failure sticks; later reads do nothing.
class Record {
 public:
  struct Member {
    std::string_view key;
    std::string_view alt = {};  // an alternative key read into the same member
  };

  Record(const Value& v, std::string_view name, std::initializer_list<Member> members);

  template <class T>
  void read(std::size_t index, T& out) {
    if (error_) return;
    const Value* v = slots_[index];
    if (!v) {
      if constexpr (is_optional<T>::value) {
        out.reset();
      } else {
        fail("missing field `" + std::string(members_[index].key) + "`");
      }
      return;
    }
    auto r = decode_value(*v, Type<T>{});
    if (!r) {
      fail(std::string(members_[index].key) + ": " + r.error().message);
      return;
    }
    out = std::move(*r);
  }

  template <class T>
  Result<T> finish(T&& value) {
    if (error_) return std::unexpected(std::move(*error_));
    return std::forward<T>(value);
  }

 private:
  void fail(std::string what);
  std::string_view name_;
  std::vector<Member> members_;
  std::vector<const Value*> slots_;
  std::optional<Error> error_;
};

template <class T>
Result<T> decode_body(std::string_view body) {
  auto v = parse(body);
  if (!v) return std::unexpected(v.error());
  return decode_value(*v, Type<T>{});
}

}  // namespace qb::music::decode
