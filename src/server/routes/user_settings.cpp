#include "routes/user_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/json_reply.hpp"
#include "quillbeat/common/files.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

namespace fs = std::filesystem;

namespace {

constexpr int kSchemaVersion = 2;
constexpr const char* kAppVersion = "2.0.5";

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

fs::path sibling(const fs::path& primary, const char* extension) {
  fs::path p = primary;
  p.replace_extension(extension);
  return p;
}

std::optional<json> read_json_file(const fs::path& file) {
  auto text = files::read_file(file);
  if (!text) return std::nullopt;
  json value = json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

const json& settings_source(const json& document) {
  if (document.is_object())
    if (auto it = document.find("settings"); it != document.end()) return *it;
  return document;
}

// Writes the whole text and flushes it to disk, so the rename that follows never exposes a
// half-written document after a crash.
std::expected<void, std::error_code> write_flushed(const fs::path& file, std::string_view content) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  if (::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

void flush_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void flush_folder(const fs::path& file) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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
  const fs::path& primary = state.user_settings_path;
  json document = json::object();
  std::string source = "primary";
  if (auto loaded = read_json_file(primary)) {
    document = std::move(*loaded);
  } else {
    source = "backup";
    if (auto backup = read_json_file(sibling(primary, "json.bak"))) document = std::move(*backup);
  }

  json schema = 1;
  if (document.is_object())
    if (auto it = document.find("schemaVersion"); it != document.end() && it->is_number_unsigned()) schema = *it;

  json reply = json::object();
  reply["ok"] = true;
  reply["schemaVersion"] = std::move(schema);
  reply["source"] = source;
  reply["settings"] = normalize_user_settings(settings_source(document));
  reply["assets"] = list_user_asset_meta(state.user_assets_dir);
  return json_response(reply);
}

Response save(const ApiState& state, const Request& request) {
  if (request.body_too_large) return Response::text(413, "length limit exceeded");
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) body = json::object();

  json settings = normalize_user_settings(settings_source(body));
  const std::size_t saved = settings.size();

  const fs::path& primary = state.user_settings_path;
  const fs::path temp = sibling(primary, "json.tmp");
  const fs::path backup = sibling(primary, "json.bak");

  // Saves share the temporary and backup files, so they run one at a time.
  std::lock_guard lock(files::path_lock(primary));

  json document = json::object();
  document["schemaVersion"] = kSchemaVersion;
  document["appVersion"] = kAppVersion;
  document["savedAt"] = now_ms();
  document["settings"] = std::move(settings);
  document["assets"] = list_user_asset_meta(state.user_assets_dir);

  std::string text;
  try {
    text = document.dump(2);
  } catch (const json::exception& e) {
    return save_failure(400, e.what());
  }
  if (text.size() > kUserSettingsDocumentLimit) return save_failure(413, "USER_SETTINGS_TOO_LARGE");

  std::error_code ignored;
  if (primary.has_parent_path()) fs::create_directories(primary.parent_path(), ignored);

  if (auto written = write_flushed(temp, text); !written) {
    ::unlink(temp.c_str());
    return save_failure(500, written.error().message());
  }

  if (fs::exists(primary, ignored)) {
    if (fs::copy_file(primary, backup, fs::copy_options::overwrite_existing, ignored)) flush_file(backup);
  }

  if (::rename(temp.c_str(), primary.c_str()) != 0) {
    std::error_code failure = last_error();
    bool moved = false;
    if (fs::exists(fs::symlink_status(primary, ignored))) {
      // The backup was flushed above, so a crash between these two steps still leaves the
      // previous document readable through it.
      fs::remove(primary, ignored);
      if (::rename(temp.c_str(), primary.c_str()) == 0)
        moved = true;
      else
        failure = last_error();
    }
    if (!moved) {
      ::unlink(temp.c_str());
      return save_failure(500, failure.message());
    }
  }
  flush_folder(primary);

  return json_response(json{{"ok", true}, {"saved", saved}, {"schemaVersion", kSchemaVersion}});
}

}  // namespace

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
