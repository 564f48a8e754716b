#include "storage/settings_document.hpp"

#include <mutex>
#include <optional>
#include <system_error>

#include "core/clock.hpp"
#include "quillbeat/app_version.hpp"
#include "quillbeat/common/files.hpp"
#include "storage/asset_store.hpp"

namespace qb::server {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

fs::path sibling(const fs::path& primary, const char* extension) {
  fs::path p = primary;
  p.replace_extension(extension);
  return p;
}

// A settings file read back: nothing when it is missing, unreadable or not (readable) JSON.
std::optional<SettingsText> read_settings_file(const fs::path& file) {
  auto text = files::read_file(file);
  if (!text) return std::nullopt;
  SettingsText read = read_settings_text(*text, user_settings_limits());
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

std::unexpected<SettingsSaveError> failure(SettingsSaveError::Kind kind, std::string message) {
  return std::unexpected(SettingsSaveError{kind, std::move(message)});
}

}  // namespace

const SettingsLimits& user_settings_limits() {
  static const SettingsLimits limits{kUserSettingsMaxMembers, kUserSettingsMaxKeyBytes, kUserSettingsMaxValueBytes};
  return limits;
}

json normalize_user_settings(const json& value) {
  json out = json::object();
  if (!value.is_object()) return out;
  std::size_t visited = 0;
  for (auto it = value.begin(); it != value.end() && visited < kUserSettingsMaxMembers; ++it, ++visited) {
    if (it.key().size() > kUserSettingsMaxKeyBytes || !it->is_string()) continue;
    if (it->get_ref<const std::string&>().size() > kUserSettingsMaxValueBytes) continue;
    out[it.key()] = *it;
  }
  return out;
}

LoadedSettings load_settings_document(const fs::path& primary) {
  LoadedSettings loaded;
  if (auto read = read_settings_file(primary)) {
    loaded.document = std::move(*read);
  } else {
    loaded.source = "backup";
    if (auto backup = read_settings_file(sibling(primary, "json.bak"))) loaded.document = std::move(*backup);
  }
  return loaded;
}

std::expected<void, SettingsSaveError> save_settings_document(const fs::path& primary, json settings,
                                                              const fs::path& assets_dir) {
  const fs::path temp = sibling(primary, "json.tmp");
  const fs::path backup = sibling(primary, "json.bak");

  // Saves share the temporary and backup files, so they run one at a time.
  std::lock_guard lock(files::path_lock(primary));

  json document = json::object();
  document["schemaVersion"] = kUserSettingsSchemaVersion;
  document["appVersion"] = kAppVersion;
  document["savedAt"] = unix_now_ms();
  document["settings"] = std::move(settings);
  document["assets"] = list_user_asset_meta(assets_dir);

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
    return failure(SettingsSaveError::Kind::NotSerializable, e.what());
  }
  document = json();
  if (text.size() > kUserSettingsDocumentLimit) return failure(SettingsSaveError::Kind::TooLarge, {});

  std::error_code ignored;
  if (primary.has_parent_path()) fs::create_directories(primary.parent_path(), ignored);

  if (auto written = files::write_flushed(temp, text); !written) {
    (void)files::remove_file(temp);
    return failure(SettingsSaveError::Kind::WriteFailed, written.error().message());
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
    return failure(SettingsSaveError::Kind::WriteFailed, renamed.error().message());
  }
  files::flush_folder_of(primary);
  return {};
}

}  // namespace qb::server
