/*
 * Converts between JSON and typed values, reporting a failed read as text instead of an exception.
 * The read_value overloads check the JSON kind first and the range second, and write to the output
 * only on success. File lists pass each element through the record reader or writer, and
 * compact_text turns the resulting JSON into a single line.
 */
#include "quillbeat/plugin/records.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace qb::plugin {
namespace detail {
namespace {

// A float as the reader's messages show it: the shortest text that reads back, never with an
// exponent, and always with a decimal point ("12.0").
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The longest fixed forms belong to values near the smallest doubles and take about 330
  // characters, so 400 is enough.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
  // Whole numbers come out of to_chars without a point: 12 gives "12" and becomes "12.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// A text between double quotes with the escapes of a debug rendering.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// For a value of the right kind that is out of range; invalid_type covers the wrong kind.
std::unexpected<std::string> invalid_value(const json& v, std::string_view expected) {
  return std::unexpected("invalid value: " + unexpected_text(v) + ", expected " + std::string(expected));
}

}  // namespace

// Scalars are shown with their value, such as integer `5`, while arrays and objects are only
// named.
std::string unexpected_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unit";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + unexpected_text(v) + ", expected " + std::string(expected);
}

std::expected<void, std::string> read_value(const json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

std::expected<void, std::string> read_value(const json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

// Integers are accepted too, so 3 reads as 3.0; beyond 2^53 they may be rounded.
std::expected<void, std::string> read_value(const json& v, double& out) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  out = v.get<double>();
  return {};
}

// The unsigned case must come first, because is_number_integer is also true for unsigned values.
// Otherwise 9223372036854775808, one above the maximum, would be converted to a negative number
// instead of being refused. A float such as 1.0 is an invalid type.
std::expected<void, std::string> read_value(const json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return invalid_value(v, "i64");
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  if (!v.is_number_integer()) return std::unexpected(invalid_type(v, "i64"));
  out = v.get<std::int64_t>();
  return {};
}

std::expected<void, std::string> read_value(const json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  if (!v.is_number_integer()) return std::unexpected(invalid_type(v, "u64"));
  // A signed -1 is an integer but out of range, so it gives "invalid value: integer `-1`, expected
  // u64".
  if (v.get<std::int64_t>() < 0) return invalid_value(v, "u64");
  out = static_cast<std::uint64_t>(v.get<std::int64_t>());
  return {};
}

void write_value(ordered_json& out, const std::string& v) { out = v; }
void write_value(ordered_json& out, bool v) { out = v; }
void write_value(ordered_json& out, double v) { out = v; }
void write_value(ordered_json& out, std::int64_t v) { out = v; }
void write_value(ordered_json& out, std::uint64_t v) { out = v; }

}  // namespace detail

// The first element that fails rejects the whole list with that element's message; an empty array
// gives an empty list.
std::expected<MobileLocalLibraryFiles, std::string> read_file_list(const json& value) {
  if (!value.is_array()) return std::unexpected(detail::invalid_type(value, "a sequence"));
  MobileLocalLibraryFiles files;
  files.reserve(value.size());
  for (const auto& element : value) {
    auto file = read_record<MobileLocalLibraryFile>(element);
    if (!file) return std::unexpected(file.error());
    files.push_back(std::move(*file));
  }
  return files;
}

ordered_json write_file_list(const MobileLocalLibraryFiles& files) {
  // Starting from an array makes an empty list write as [] rather than null.
  ordered_json out = ordered_json::array();
  for (const auto& f : files) out.push_back(write_record(f));
  return out;
}

// An indent of -1 puts everything on one line. The replace handler substitutes invalid UTF-8,
// where the default handler would throw.
std::string compact_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
std::string compact_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace qb::plugin
