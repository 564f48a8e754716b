#pragma once
// Strict decoding of service replies into records.
//
// A record is a JSON object, or an array holding exactly its members in declared order. Keys
// match exactly; keys a record does not list are skipped; a missing required member, a listed
// member given twice (a key and its alternative count as one member) and a value of the wrong
// JSON type all fail, unless the record's table says otherwise for that member. The JSON
// library keeps the last of two equal keys silently, so replies are parsed into a tree of our
// own that keeps every member.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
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

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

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

// A record's members are declared once, as a table of fields: the JSON key, the member it
// is read into, and how the member treats a missing value or an odd list entry.
//
//   constexpr auto fields_of(Type<NSong>) {
//     return record<NSong>("NSong", field("id", &NSong::id), field("ar", &NSong::ar).also("artists"));
//   }
template <class S, class T>
struct Field {
  std::string_view key;
  T S::*member;
  std::string_view alt = {};  // an alternative key read into the same member
  bool or_default = false;    // missing or null reads as the member's empty value
  bool skip_odd = false;      // a list whose entries that do not decode are dropped

  constexpr Field also(std::string_view other) const {
    Field f = *this;
    f.alt = other;
    return f;
  }
  constexpr Field defaulted() const {
    Field f = *this;
    f.or_default = true;
    return f;
  }
  constexpr Field skipping_odd_entries() const {
    static_assert(is_vector<T>::value, "only a list can skip entries");
    Field f = *this;
    f.skip_odd = true;
    return f;
  }
};

template <class S, class T>
constexpr Field<S, T> field(std::string_view key, T S::*member) {
  return Field<S, T>{key, member};
}

template <class S, class... Fs>
struct Fields {
  std::string_view name;
  std::tuple<Fs...> fields;
};

template <class S, class... Ts>
constexpr Fields<S, Field<S, Ts>...> record(std::string_view name, Field<S, Ts>... fields) {
  return {name, {fields...}};
}

template <class T>
concept Described = requires { fields_of(Type<T>{}); };

namespace detail {

Error record_error(std::string_view name, std::string what);
Error wrong_record_type(const Value& v, std::string_view name);
Error wrong_length(std::string_view name, std::size_t got, std::size_t want);
// Points each key's value into slots; the first failure (a repeated member) is returned.
std::optional<Error> match_members(const Value& object, std::string_view name, const std::string_view* keys,
                                   const std::string_view* alts, const Value** slots, std::size_t count);

template <class E>
std::vector<E> decode_fitting_entries(const Value& list) {
  std::vector<E> out;
  out.reserve(list.items.size());
  for (const Value& item : list.items) {
    auto r = decode_value(item, Type<E>{});
    if (r) out.push_back(std::move(*r));
  }
  return out;
}

template <class S, class T>
std::optional<Error> read_field(const Field<S, T>& f, const Value* v, std::string_view name, S& out) {
  T& member = out.*(f.member);
  if (!v || (f.or_default && v->kind == Value::Kind::Null)) {
    if (f.or_default || is_optional<T>::value) {
      member = T{};
      return std::nullopt;
    }
    return record_error(name, "missing field `" + std::string(f.key) + "`");
  }
  if constexpr (is_vector<T>::value) {
    if (f.skip_odd && v->kind == Value::Kind::Array) {
      member = decode_fitting_entries<typename T::value_type>(*v);
      return std::nullopt;
    }
  }
  auto r = decode_value(*v, Type<T>{});
  if (!r) return record_error(name, std::string(f.key) + ": " + r.error().message);
  member = std::move(*r);
  return std::nullopt;
}

}  // namespace detail

// The one decoder of every declared record: an object by keys, or an array holding exactly
// its members in declared order.
template <Described S>
Result<S> decode_value(const Value& v, Type<S>) {
  static constexpr auto table = fields_of(Type<S>{});
  constexpr std::size_t n = std::tuple_size_v<decltype(table.fields)>;
  std::array<const Value*, n> slots{};
  if (v.kind == Value::Kind::Object) {
    static constexpr auto keys = std::apply([](const auto&... f) { return std::array<std::string_view, n>{f.key...}; }, table.fields);
    static constexpr auto alts = std::apply([](const auto&... f) { return std::array<std::string_view, n>{f.alt...}; }, table.fields);
    if (auto e = detail::match_members(v, table.name, keys.data(), alts.data(), slots.data(), n)) return std::unexpected(std::move(*e));
  } else if (v.kind == Value::Kind::Array) {
    if (v.items.size() != n) return std::unexpected(detail::wrong_length(table.name, v.items.size(), n));
    for (std::size_t i = 0; i < n; ++i) slots[i] = &v.items[i];
  } else {
    return std::unexpected(detail::wrong_record_type(v, table.name));
  }
  S out{};
  std::optional<Error> failure;
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((failure = failure ? failure : detail::read_field(f, slots[i], table.name, out), ++i), ...); },
             table.fields);
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

template <class T>
Result<T> decode_body(std::string_view body) {
  auto v = parse(body);
  if (!v) return std::unexpected(v.error());
  return decode_value(*v, Type<T>{});
}

}  // namespace qb::music::decode
