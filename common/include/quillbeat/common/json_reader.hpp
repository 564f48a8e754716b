#pragma once
// The one reader of JSON that comes from outside the process (service replies, request bodies,
// files read back): strict like nlohmann::json::parse, but with a nesting limit, an explicit
// stack instead of recursion, and each string written once into room of its own size.
//
// read() builds a value; scan() walks the text without building one, for readers that keep
// only a few members of a large document.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qb::json_reader {

// Deep enough for every reply and document we read; shallow enough that the recursive walks,
// copies and dumps of nlohmann::json over a value never exhaust a thread's stack. Every
// container counts, empty or not: "[[]]" is nested 2 deep.
inline constexpr std::size_t kMaxDepth = 128;

enum class Failure { NotJson, TooDeep };

struct Result {
  std::optional<nlohmann::json> value;
  Failure failure = Failure::NotJson;  // why there is no value
};

// The text as json::parse reads it (one value, white space around it, a leading byte-order
// mark skipped), or why not: not JSON, or containers nested more than `max_depth` deep.
Result read(std::string_view text, std::size_t max_depth = kMaxDepth);

// read() without the reason.
inline std::optional<nlohmann::json> parse(std::string_view text, std::size_t max_depth = kMaxDepth) {
  return read(text, max_depth).value;
}

// A scalar or a member name met by scan(), already checked against the grammar.
struct Token {
  enum class Kind { String, Number, True, False, Null };
  Kind kind = Kind::Null;
  // String: the bytes between the quotes, escapes still in; Number: the number as written.
  std::string_view raw;

  // String: the text with its escapes undone, in room of its own size.
  std::string text() const;
  // String: the length text() would have, counted without building it.
  std::size_t text_size() const;
  // The value as json::parse builds it.
  nlohmann::json value() const;
};

// What scan() reports, in document order. Answering false stops the scan.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual bool open(bool object) = 0;  // a container starts (its members or elements follow)
  virtual bool close() = 0;            // the innermost open container ends
  virtual bool key(const Token& name) = 0;      // the name of the next member
  virtual bool scalar(const Token& value) = 0;  // a value that is no container
};

enum class Scan { Ok, NotJson, TooDeep, Stopped };

// Walks the text as read() does, reporting to the visitor; an error may come after events.
Scan scan(std::string_view text, Visitor& visitor, std::size_t max_depth = kMaxDepth);

}  // namespace qb::json_reader
