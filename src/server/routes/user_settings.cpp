#include "routes/user_settings.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/json_reply.hpp"
#include "quillbeat/common/files.hpp"
#include "quillbeat/common/text.hpp"
#include "storage/settings_reader.hpp"

namespace qb::server {

namespace fs = std::filesystem;

namespace {

constexpr int kSchemaVersion = 2;
constexpr const char* kAppVersion = "2.0.5";

fs::path sibling(const fs::path& primary, const char* extension) {
  fs::path p = primary;
  p.replace_extension(extension);
  return p;
}

const SettingsLimits& settings_limits() {
  static const SettingsLimits limits{kUserSettingsMaxMembers, kUserSettingsMaxKeyBytes, kUserSettingsMaxValueBytes};
  return limits;
}

std::optional<json> read_json_file(const fs::path& file) {
  auto text = files::read_file(file);
  if (!text) return std::nullopt;
  return parse_json_text(*text);
}

// A settings file read back: nothing when it is missing, unreadable or not (readable) JSON.
std::optional<SettingsText> read_settings_file(const fs::path& file) {
  auto text = files::read_file(file);
  if (!text) return std::nullopt;
  SettingsText read = read_settings_text(*text, settings_limits());
  if (read.status != SettingsText::Status::Ok) return std::nullopt;
  return read;
}

// The previous primary becomes the backup through a hard link renamed into place (or, where
// links are not possible, a flushed copy renamed into place): the backup is never written in
// place, so a crash leaves either the older or the newer backup whole.
void keep_backup(const fs::path& primary, const fs::path& backup) {
  const fs::path temp = sibling(primary, "json.bak.tmp");
  (void)files::remove_file(temp);
  auto made = files::link_file(primary, temp);
  if (!made) {
    if (made.error() == std::errc::no_such_file_or_directory) return;  // first save: nothing to keep
    auto content = files::read_file(primary);
    if (!content) return;
    made = files::write_flushed(temp, *content);
  }
  if (!made || !files::rename_file(temp, backup)) (void)files::remove_file(temp);
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Response save_failure(int status, std::string error) {
  return json_error(status, json{{"ok", false}, {"error", std::move(error)}});
}

Response load(const ApiState& state) {
  const fs::path& primary = state.paths.user_settings_path;
  SettingsText document;  // empty settings when neither file reads
  std::string source = "primary";
  if (auto loaded = read_settings_file(primary)) {
    document = std::move(*loaded);
  } else {
    source = "backup";
    if (auto backup = read_settings_file(sibling(primary, "json.bak"))) document = std::move(*backup);
  }

  json reply = json::object();
  reply["ok"] = true;
  reply["schemaVersion"] = document.schema_version.value_or(1);
  reply["source"] = source;
  reply["settings"] = std::move(document.settings);
  reply["assets"] = list_user_asset_meta(state.paths.user_assets_dir);
  return json_response(reply);
}

json keep_members(json value) {
  json out = json::object();
  if (!value.is_object()) return out;
  std::size_t visited = 0;
  for (auto it = value.begin(); it != value.end() && visited < kUserSettingsMaxMembers; ++it, ++visited) {
    if (it.key().size() > kUserSettingsMaxKeyBytes || !it->is_string()) continue;
    if (it->get_ref<const std::string&>().size() > kUserSettingsMaxValueBytes) continue;
    out[it.key()] = std::move(*it);
  }
  return out;
}

Response save(const ApiState& state, Request& request) {
  if (request.body_too_large) return Response::text(413, "length limit exceeded");
  // Read in one pass that copies out only the members kept: a body may be tens of MiB, and
  // every copy of it counts against the memory a save takes.
  SettingsText read = read_settings_text(request.body, settings_limits());
  std::string().swap(request.body);  // read: the raw text is no longer needed
  // A body nested past the reader's limit is refused rather than saved as empty settings.
  if (read.status == SettingsText::Status::TooDeep) return save_failure(400, "JSON_TOO_DEEP");

  json settings = std::move(read.settings);  // a body that is not JSON saves empty settings
  const std::size_t saved = settings.size();

  const fs::path& primary = state.paths.user_settings_path;
  const fs::path temp = sibling(primary, "json.tmp");
  const fs::path backup = sibling(primary, "json.bak");

  // Saves share the temporary and backup files, so they run one at a time.
  std::lock_guard lock(files::path_lock(primary));

  json document = json::object();
  document["schemaVersion"] = kSchemaVersion;
  document["appVersion"] = kAppVersion;
  document["savedAt"] = now_ms();
  document["settings"] = std::move(settings);
  document["assets"] = list_user_asset_meta(state.paths.user_assets_dir);

  std::string text;
  try {
    // Written into room reserved up front: a string grown by doubling would hold twice the
    // document (and three times while it moves) at its peak.
    std::size_t estimate = 4096;
    for (const auto& [key, value] : document["settings"].items())
      estimate += key.size() + value.get_ref<const std::string&>().size() + 16;
    text.reserve(estimate + estimate / 8);
    nlohmann::detail::serializer<json> out(nlohmann::detail::output_adapter<char>(text), ' ',
                                           json::error_handler_t::strict);
    out.dump(document, true, false, 2);
  } catch (const json::exception& e) {
    return save_failure(400, e.what());
  }
  document = json();
  if (text.size() > kUserSettingsDocumentLimit) return save_failure(413, "USER_SETTINGS_TOO_LARGE");

  std::error_code ignored;
  if (primary.has_parent_path()) fs::create_directories(primary.parent_path(), ignored);

  if (auto written = files::write_flushed(temp, text); !written) {
    (void)files::remove_file(temp);
    return save_failure(500, written.error().message());
  }
  keep_backup(primary, backup);
  // The one commit point of a save.
  auto renamed = files::rename_file(temp, primary);
  if (!renamed && fs::is_directory(fs::symlink_status(primary, ignored))) {
    // An empty folder in the primary's place is cleared away; anything more stays and fails.
    if (fs::remove(primary, ignored)) renamed = files::rename_file(temp, primary);
  }
  if (!renamed) {
    (void)files::remove_file(temp);
    return save_failure(500, renamed.error().message());
  }
  files::flush_folder_of(primary);

  return json_response(json{{"ok", true}, {"saved", saved}, {"schemaVersion", kSchemaVersion}});
}

}  // namespace

json normalize_user_settings(const json& value) { return keep_members(value); }

std::vector<json> list_user_asset_meta(const fs::path& assets_dir) {
  std::vector<json> out;
  std::error_code ec;
  for (fs::directory_iterator it(assets_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = text::to_valid_utf8(it->path().filename().native());
    if (!name.ends_with(".meta.json")) continue;
    if (auto record = read_json_file(it->path())) out.push_back(std::move(*record));
  }
  return out;
}

Response user_settings(const StatePtr& state, Request& request) {
  // HEAD is GET without the body; as a save it would wipe the settings with an empty body.
  if (request.method == "GET" || request.method == "HEAD") return load(*state);
  return save(*state, request);
}

}  // namespace qb::server
