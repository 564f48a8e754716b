/*
 * Converts JSON values into typed structs and back, driven by the table a struct returns from
 * fields(). read_record starts from a default-initialised struct and passes it to read_value,
 * which walks the object's members, picks the overload for the matching member's type and recurses
 * into nested structs. The first error travels back up as text in std::expected, and the plug-in's
 * decode hands that text to Invocation::fail. write_record runs the other way through the
 * write_value overloads into an ordered_json, so the order of a table is also the key order of the
 * reply.
 */
#pragma once
// The request and reply records that cross the plug-in bridge, with their strict readers and
// their writers. A record is declared once, as a table of {JSON name, member}; one generic
// reader and one generic writer serve every record.
//
// Reader messages are the fixed texts the page expects ("missing field `kind`",
// "invalid type: null, expected a string", ...).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::plugin {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Ties a JSON key to a pointer to member, so the generic code reaches the value as
// record.*(f.member) without knowing the struct.
template <class Record, class Member>
struct Field {
  // A view that owns nothing: pass a string literal, as the tables below do, so that it outlives
  // the table.
  std::string_view name;
  Member Record::*member;
};
// Deduces both template arguments from the pointer: field("kind", &HapticRequest::kind) gives a
// Field<HapticRequest, std::string>.
template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member) {
  return {name, member};
}

// ---- requests ----

struct HapticRequest {
  std::string kind;
  static constexpr std::string_view name = "HapticRequest";
  static constexpr auto fields() { return std::make_tuple(field("kind", &HapticRequest::kind)); }
};

struct QQLoginRequest {
  std::string baseUrl;
  static constexpr std::string_view name = "QQLoginRequest";
  static constexpr auto fields() { return std::make_tuple(field("baseUrl", &QQLoginRequest::baseUrl)); }
};

// All three members are required. If all are absent the message names `provider`, the first in the
// table; if all have a wrong type it concerns `baseUrl`, the first in key order.
struct LoginMonitorRequest {
  std::string provider;
  std::string key;
  std::string baseUrl;
  static constexpr std::string_view name = "LoginMonitorRequest";
  static constexpr auto fields() {
    return std::make_tuple(field("provider", &LoginMonitorRequest::provider), field("key", &LoginMonitorRequest::key),
                           field("baseUrl", &LoginMonitorRequest::baseUrl));
  }
};

// The initialisers are only C++ defaults and do not make a member optional on the wire: an object
// without `updatedAt` is refused although the member starts at 0. The table carries no ranges
// either; clamp_volume and clamp_rate are declared separately for the hand-off.
struct PlaybackSnapshot {
  std::string source;
  // The one member here the page may leave out or send as null; both end as an empty optional.
  std::optional<std::string> nativeSource;
  std::string title;
  std::string artist;
  std::string artwork;
  double currentTime = 0;
  double duration = 0;
  double volume = 0;
  double playbackRate = 0;
  bool isPlaying = false;
  double updatedAt = 0;
  static constexpr std::string_view name = "PlaybackSnapshot";
  static constexpr auto fields() {
    using S = PlaybackSnapshot;
    return std::make_tuple(field("source", &S::source), field("nativeSource", &S::nativeSource),
                           field("title", &S::title), field("artist", &S::artist), field("artwork", &S::artwork),
                           field("currentTime", &S::currentTime), field("duration", &S::duration),
                           field("volume", &S::volume), field("playbackRate", &S::playbackRate),
                           field("isPlaying", &S::isPlaying), field("updatedAt", &S::updatedAt));
  }
};

struct PlaybackSnapshotRequest {
  PlaybackSnapshot snapshot;
  static constexpr std::string_view name = "PlaybackSnapshotRequest";
  static constexpr auto fields() { return std::make_tuple(field("snapshot", &PlaybackSnapshotRequest::snapshot)); }
};

struct NativeTransportRequest {
  std::string command;
  // {"command":"x"} and {"command":"x","position":null} read the same, so a handler cannot tell an
  // absent position from a null one.
  std::optional<double> position;
  static constexpr std::string_view name = "NativeTransportRequest";
  static constexpr auto fields() {
    return std::make_tuple(field("command", &NativeTransportRequest::command),
                           field("position", &NativeTransportRequest::position));
  }
};

struct NativeChromeSnapshot {
  std::optional<std::string> pageToken;
  std::string searchQuery;
  bool searchVisible = false;
  static constexpr std::string_view name = "NativeChromeSnapshot";
  static constexpr auto fields() {
    return std::make_tuple(field("pageToken", &NativeChromeSnapshot::pageToken),
                           field("searchQuery", &NativeChromeSnapshot::searchQuery),
                           field("searchVisible", &NativeChromeSnapshot::searchVisible));
  }
};

// The payload wraps the snapshot under its own key, so the reader recurses once; an error inside
// the inner record comes back unchanged, without the outer key as a prefix.
struct NativeChromeSnapshotRequest {
  NativeChromeSnapshot snapshot;
  static constexpr std::string_view name = "NativeChromeSnapshotRequest";
  static constexpr auto fields() { return std::make_tuple(field("snapshot", &NativeChromeSnapshotRequest::snapshot)); }
};

struct LocalLibraryAudioRequest {
  std::string url;
  static constexpr std::string_view name = "LocalLibraryAudioRequest";
  static constexpr auto fields() { return std::make_tuple(field("url", &LocalLibraryAudioRequest::url)); }
};

// ---- replies ----

struct NativeResponse {
  bool available = false;
  static constexpr std::string_view name = "NativeResponse";
  static constexpr auto fields() { return std::make_tuple(field("available", &NativeResponse::available)); }
};

// Unset members still reach the page as null: a reply with only ok set is
// {"ok":false,"cookie":null,"cancelled":null,"message":null} when ok is false.
struct QQLoginResponse {
  bool ok = false;
  std::optional<std::string> cookie;
  std::optional<bool> cancelled;
  std::optional<std::string> message;
  static constexpr std::string_view name = "QQLoginResponse";
  static constexpr auto fields() {
    using R = QQLoginResponse;
    return std::make_tuple(field("ok", &R::ok), field("cookie", &R::cookie), field("cancelled", &R::cancelled),
                           field("message", &R::message));
  }
};

struct NativeLoginMonitorState {
  bool active = false;
  std::string provider;
  std::string status;
  std::optional<std::int64_t> code;
  bool loggedIn = false;
  std::optional<std::string> message;
  static constexpr std::string_view name = "NativeLoginMonitorState";
  static constexpr auto fields() {
    using R = NativeLoginMonitorState;
    return std::make_tuple(field("active", &R::active), field("provider", &R::provider), field("status", &R::status),
                           field("code", &R::code), field("loggedIn", &R::loggedIn), field("message", &R::message));
  }
};

struct NativePlaybackState {
  bool active = false;
  std::string source;
  double currentTime = 0;
  double duration = 0;
  bool isPlaying = false;
  bool shouldPlay = false;
  static constexpr std::string_view name = "NativePlaybackState";
  static constexpr auto fields() {
    using R = NativePlaybackState;
    return std::make_tuple(field("active", &R::active), field("source", &R::source),
                           field("currentTime", &R::currentTime), field("duration", &R::duration),
                           field("isPlaying", &R::isPlaying), field("shouldPlay", &R::shouldPlay));
  }
};

// The members from content to duration are optional, so a file without tags is still a valid
// entry; id, name, url, kind and size must be there when a list is read back.
struct MobileLocalLibraryFile {
  std::string id;
  std::string name_;  // "name" (the member `name` is the record's own name)
  std::string url;
  std::string kind;
  std::uint64_t size = 0;
  std::optional<std::string> content;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> cover;
  std::optional<double> duration;
  static constexpr std::string_view name = "MobileLocalLibraryFile";
  static constexpr auto fields() {
    using R = MobileLocalLibraryFile;
    return std::make_tuple(field("id", &R::id), field("name", &R::name_), field("url", &R::url),
                           field("kind", &R::kind), field("size", &R::size), field("content", &R::content),
                           field("title", &R::title), field("artist", &R::artist), field("album", &R::album),
                           field("cover", &R::cover), field("duration", &R::duration));
  }
};

struct MobileLocalLibraryAudio {
  std::string base64;
  std::string mimeType;
  static constexpr std::string_view name = "MobileLocalLibraryAudio";
  static constexpr auto fields() {
    return std::make_tuple(field("base64", &MobileLocalLibraryAudio::base64),
                           field("mimeType", &MobileLocalLibraryAudio::mimeType));
  }
};

using MobileLocalLibraryFiles = std::vector<MobileLocalLibraryFile>;

// ---- the reader ----

namespace detail {

// Tells the missing-field check which members may be absent.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Selects the record overloads of read_value and write_value. A struct joins by having both
// fields() and name, and the name also appears in the refusal text for a value that is not an
// object.
template <class T>
concept RecordType = requires { T::fields(); T::name; };

// "null", "integer `5`", "string \"abc\"", "map"...: how the reader names a value it refuses.
std::string unexpected_text(const json& value);
std::string invalid_type(const json& value, std::string_view expected);

// The target is a non-const reference, so no conversion applies: a table member must have exactly
// one of these types, be a record, or be an optional of a readable type. An int or float member
// does not compile.
std::expected<void, std::string> read_value(const json& v, std::string& out);
std::expected<void, std::string> read_value(const json& v, bool& out);
std::expected<void, std::string> read_value(const json& v, double& out);
std::expected<void, std::string> read_value(const json& v, std::int64_t& out);
std::expected<void, std::string> read_value(const json& v, std::uint64_t& out);

// Declared ahead of the optional overload so that its inner read_value call can also find the
// record reader; argument-dependent lookup does not search the detail namespace for records that
// live outside it.
template <RecordType R>
std::expected<void, std::string> read_value(const json& v, R& out);

template <class T>
std::expected<void, std::string> read_value(const json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // Reads into a temporary, so a refused value leaves the target as it was.
  T value{};
  if (auto r = read_value(v, value); !r) return r;
  out = std::move(value);
  return {};
}

// Works in two passes: first the members that are present, then the required ones that are not. A
// wrong type is therefore reported before a missing field, even when the missing one stands
// earlier in the table.
template <RecordType R>
std::expected<void, std::string> read_value(const json& v, R& out) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct " + std::string(R::name)));
  // The table must be a constant expression, because its size sets the array bound below. A record
  // needs at least one field, since standard C++ has no zero-length arrays.
  constexpr auto fields = R::fields();
  constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
  bool present[n] = {};
  // Members in the byte order of their names (the object keeps them sorted); undeclared ones
  // are skipped. The first value that does not fit ends the reading.
  for (const auto& [key, value] : v.items()) {
    std::expected<void, std::string> result;
    std::size_t index = 0;
    // The fold visits the fields in table order and raises index after each, matched or not, which
    // keeps present[index] in step with the field. For key "key" in LoginMonitorRequest, index 0
    // does not match, index 1 is read and marked, index 2 does not match.
    std::apply(
        [&](const auto&... f) {
          ((result && key == f.name ? (result = read_value(value, out.*(f.member)), present[index] = true, 0) : 0,
            ++index),
           ...);
        },
        fields);
    if (!result) return result;
  }
  std::string missing;
  std::size_t index = 0;
  // Keeps the first gap in table order, as missing.empty() turns false once a name is stored.
  // decltype of the member access is a reference type, so without remove_cvref_t is_optional would
  // be false for optionals too and they would become required.
  std::apply(
      [&](const auto&... f) {
        ((missing.empty() && !present[index] && !is_optional<std::remove_cvref_t<decltype(out.*(f.member))>>::value
              ? (missing = std::string(f.name), 0)
              : 0,
          ++index),
         ...);
      },
      fields);
  if (!missing.empty()) return std::unexpected("missing field `" + missing + "`");
  return {};
}

// These overloads take values, so conversions do apply here: a string literal passed directly
// would pick the bool overload, not the string one.
void write_value(ordered_json& out, const std::string& v);
void write_value(ordered_json& out, bool v);
void write_value(ordered_json& out, double v);
void write_value(ordered_json& out, std::int64_t v);
void write_value(ordered_json& out, std::uint64_t v);

// An empty optional becomes null and keeps its key, so a reply has the same set of keys whatever
// is filled in.
template <class T>
void write_value(ordered_json& out, const std::optional<T>& v) {
  if (v) write_value(out, *v);
  else out = nullptr;
}

template <RecordType R>
void write_value(ordered_json& out, const R& record) {
  // Starts from an empty object, dropping whatever out held; each subscript then adds a key at the
  // end, which gives the table's order.
  out = ordered_json::object();
  std::apply([&](const auto&... f) { ((write_value(out[std::string(f.name)], record.*(f.member))), ...); },
             R::fields());
}

}  // namespace detail

// Reads a record from a JSON value; the error is the reader's message.
template <detail::RecordType R>
std::expected<R, std::string> read_record(const json& value) {
  // Value-initialised, so optional members the page left out stay empty. On an error the partly
  // filled record is discarded and only the message is returned.
  R record{};
  if (auto r = detail::read_value(value, record); !r) return std::unexpected(r.error());
  return record;
}

// The file list: a JSON array whose every element is a MobileLocalLibraryFile.
std::expected<MobileLocalLibraryFiles, std::string> read_file_list(const json& value);

// Every member, in field order, an optional member without a value written as null.
template <detail::RecordType R>
ordered_json write_record(const R& record) {
  ordered_json out;
  detail::write_value(out, record);
  return out;
}
ordered_json write_file_list(const MobileLocalLibraryFiles& files);

// Compact JSON text (no spaces or line breaks).
std::string compact_text(const ordered_json& value);
// A plain json object keeps its keys sorted while an ordered_json keeps them as inserted, so the
// same record can give different text through the two overloads.
std::string compact_text(const json& value);

}  // namespace qb::plugin
