/*
 * Looks up and stores the page's beat maps as JSON files in one folder, and reports whether that
 * folder can be used. Lookup and store put the client's key through the same sanitizer and build
 * the path from the result, so a map is found again under the key it was stored with. A lookup
 * leaves a missing folder alone, while a store or a status request creates it. The handlers keep
 * nothing in memory between requests.
 */
#include "routes/beatmap_cache.hpp"

#include <filesystem>
#include <system_error>

#include "beatmap/cache_key.hpp"
#include "core/json_reply.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/files.hpp"

namespace qb::server {

namespace {

namespace fs = std::filesystem;

std::string folder_text(const StatePtr& state) { return state->paths.beatmap_dir.string(); }

// The key is joined to the folder as it stands, so callers must pass a sanitized, non-empty one;
// "abc" becomes abc.json.
fs::path entry_path(const StatePtr& state, const std::string& key) { return state->paths.beatmap_dir / (key + ".json"); }

Response lookup(const StatePtr& state, const Request& request) {
  const std::string* raw = request.param("key");
  // An absent parameter is treated as empty text, so it ends in the same 400 as a key of which the
  // sanitizer leaves nothing.
  const std::string key = sanitize_cache_key(raw ? *raw : std::string());
  if (key.empty()) return json_error(400, json{{"ok", false}, {"error", "MISSING_CACHE_KEY"}});

  // A missing folder or file, like any other read failure (a folder or pipe in its place), is a miss.
  auto text = files::read_file(entry_path(state, key));
  if (!text) {
    return json_response(
        json{{"ok", true}, {"hit", false}, {"enabled", true}, {"mode", "disk"}, {"key", key}, {"dir", folder_text(state)}});
  }
  auto map = parse_json_text(*text);
  // A file that exists but does not parse is reported as an error and not as a miss, so the page
  // can tell a damaged entry from an absent one.
  if (!map) return json_error(500, json{{"ok", false}, {"hit", false}, {"error", "BEAT_CACHE_ENTRY_UNREADABLE"}});
  return json_response(json{{"ok", true},
                            {"hit", true},
                            {"enabled", true},
                            {"mode", "disk"},
                            {"key", key},
                            {"map", std::move(*map)},
                            {"dir", folder_text(state)}});
}

Response store(const StatePtr& state, const Request& request) {
  const auto read = read_json_body(request);
  if (!read) return read.error();
  const json& body = *read;
  std::string key;
  json map;
  if (body.is_object()) {
    if (auto it = body.find("key"); it != body.end() && it->is_string()) key = sanitize_cache_key(it->get<std::string>());
    if (auto it = body.find("map"); it != body.end()) map = *it;
  }
  // Both values keep their empty defaults when the body is not an object, the key is not a string
  // or "map" is absent, so one test covers all of these and an explicit null map.
  if (key.empty() || map.is_null()) return json_error(400, json{{"ok", false}, {"error", "INVALID_CACHE_PAYLOAD"}});

  std::error_code ec;
  fs::create_directories(state->paths.beatmap_dir, ec);
  if (ec) return json_error(500, json{{"ok", false}, {"error", ec.message()}});

  std::string text;
  try {
    // dump() throws on text that is not valid UTF-8. Serializing before any file is opened leaves
    // an existing entry untouched in that case.
    text = map.dump();
  } catch (const json::exception&) {
    return json_error(400, json{{"ok", false}, {"error", "CACHE_SERIALIZE_FAILED"}});
  }

  // Written to a temporary file of its own in the folder and renamed over the entry, so a
  // lookup never reads a half-written map and overlapping stores never mix their texts.
  const fs::path file = entry_path(state, key);
  const fs::path temp = state->paths.beatmap_dir / ("." + key + "." + crypto::hex_lower(crypto::random_bytes(8)) + ".tmp");
  auto written = files::write_atomic(file, text, fs::perms::owner_read | fs::perms::owner_write, temp);
  if (!written) return json_error(500, json{{"ok", false}, {"error", written.error().message()}});

  return json_response(
      json{{"ok", true}, {"enabled", true}, {"mode", "disk"}, {"key", key}, {"dir", folder_text(state)}});
}

}  // namespace

Response beatmap_cache(const StatePtr& state, Request& request) {
  if (request.method == "GET") return lookup(state, request);
  if (request.method == "POST") return store(state, request);
  return Response::empty(405);
}

Response beatmap_cache_status(const StatePtr& state, Request&) {
  std::error_code ec;
  // Creating the folder is itself the test, since an existing folder is no error. A failure is
  // still a normal reply, with "enabled" false.
  fs::create_directories(state->paths.beatmap_dir, ec);
  if (ec) {
    return json_response(json{{"ok", true},
                              {"enabled", false},
                              {"mode", "memory-only"},
                              {"dir", folder_text(state)},
                              {"reason", "BEAT_CACHE_UNAVAILABLE"}});
  }
  return json_response(
      json{{"ok", true}, {"enabled", true}, {"mode", "disk"}, {"dir", folder_text(state)}, {"reason", nullptr}});
}

}  // namespace qb::server
