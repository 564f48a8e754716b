#include "routes/user_settings.hpp"

#include <string>

#include "core/json_reply.hpp"
#include "storage/asset_store.hpp"
#include "storage/settings_document.hpp"

namespace qb::server {

namespace {

Response save_failure(int status, std::string error) {
  return json_error(status, json{{"ok", false}, {"error", std::move(error)}});
}

Response load(const ApiState& state) {
  LoadedSettings loaded = load_settings_document(state.paths.user_settings_path);
  json reply = json::object();
  reply["ok"] = true;
  reply["schemaVersion"] = loaded.document.schema_version.value_or(1);
  reply["source"] = loaded.source;
  reply["settings"] = std::move(loaded.document.settings);
  reply["assets"] = list_user_asset_meta(state.paths.user_assets_dir);
  return json_response(reply);
}

Response save(const ApiState& state, Request& request) {
  if (request.body_too_large) return Response::text(413, "length limit exceeded");
  // Read in one pass that copies out only the members kept: a body may be tens of MiB, and
  // every copy of it counts against the memory a save takes.
  SettingsText read = read_settings_text(request.body, user_settings_limits());
  std::string().swap(request.body);  // read: the raw text is no longer needed
  // A body nested past the reader's limit is refused rather than saved as empty settings.
  if (read.status == SettingsText::Status::TooDeep) return save_failure(400, "JSON_TOO_DEEP");

  const std::size_t saved = read.settings.size();  // a body that is not JSON saves empty settings
  auto written =
      save_settings_document(state.paths.user_settings_path, std::move(read.settings), state.paths.user_assets_dir);
  if (!written) {
    switch (written.error().kind) {
      case SettingsSaveError::Kind::NotSerializable:
        return save_failure(400, std::move(written.error().message));
      case SettingsSaveError::Kind::TooLarge:
        return save_failure(413, "USER_SETTINGS_TOO_LARGE");
      case SettingsSaveError::Kind::WriteFailed:
        break;
    }
    return save_failure(500, std::move(written.error().message));
  }
  return json_response(json{{"ok", true}, {"saved", saved}, {"schemaVersion", kUserSettingsSchemaVersion}});
}

}  // namespace

Response user_settings(const StatePtr& state, Request& request) {
  // HEAD is GET without the body; as a save it would wipe the settings with an empty body.
  if (request.method == "GET" || request.method == "HEAD") return load(*state);
  return save(*state, request);
}

}  // namespace qb::server
