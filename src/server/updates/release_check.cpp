/*
 * Turns the release settings into addresses, fetches the latest release's manifest and reduces it
 * to one JSON answer. release_addresses derives every address from a single base path, and
 * check_latest_release fetches the manifest through a client the caller passes in, such as one
 * from make_update_client. Failures to fetch or parse come back as text, while missing manifest
 * members become null or empty strings, so a sparse manifest still gives an answer of the full
 * shape.
 */
#include "updates/release_check.hpp"

#include "core/json_pick.hpp"
#include "quillbeat/common/http_client.hpp"
#include "quillbeat/common/json_reader.hpp"
#include "quillbeat/common/text.hpp"
#include "updates/version.hpp"

namespace qb::server::updates {
namespace {

using json = nlohmann::json;

// Set on the manifest request itself, because make_update_client turns the whole-request time-out
// off.
constexpr std::chrono::milliseconds kManifestTimeout{30'000};

// A missing member and one that is not a string both give "", so callers need only one test for
// absence.
std::string text_member(const json& value, const char* key) {
  const json* v = member(value, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::string release_path(const ServiceSettings& settings) {
  // Owner and name are settings: each is kept to one path segment.
  return settings.endpoint("release") + "/" + text::url_encode_component(settings.text("release_owner")) + "/" +
         text::url_encode_component(settings.text("release_repo"));
}

}  // namespace

json app_version_json(const ServiceSettings& settings) {
  return json{{"name", kAppName},
              {"productName", kProductName},
              {"update",
               {{"configured", true},
                {"manifestOverride", true},
                {"owner", settings.text("release_owner")},
                {"preview", false},
                {"provider", "github"},
                {"repo", settings.text("release_repo")}}},
              {"version", kCurrentVersion}};
}

std::string ReleaseAddresses::asset(std::string_view name) const {
  return download_base + text::url_encode_component(name);
}

ReleaseAddresses release_addresses(const ServiceSettings& settings) {
  const std::string base = release_path(settings);
  ReleaseAddresses a;
  a.download_base = base + "/releases/latest/download/";
  a.manifest = a.download_base + "Quillbeat-update.json";
  a.release_page = base + "/releases/latest";
  return a;
}

std::shared_ptr<http::Client> make_update_client(const ServiceSettings& settings) {
  const auto& timings = settings.numbers("update_timings_ms");
  // Slot 0 is the connect time and slot 1 the stall time; a missing, zero or negative entry falls
  // back to its default on its own.
  const std::int64_t connect_ms = timings.size() > 0 && timings[0] > 0 ? timings[0] : 10'000;
  const std::int64_t stall_ms = timings.size() > 1 && timings[1] > 0 ? timings[1] : 30'000;
  http::ClientOptions o;
  o.user_agent = http::kBrowserUserAgent;
  o.connect_timeout = std::chrono::milliseconds(connect_ms);
  o.timeout = std::chrono::milliseconds(0);
  o.low_speed_bytes = 1024;
  // Rounds up to whole seconds: 30'000 ms gives 30, 1'500 gives 2, and 1 gives 1 where plain
  // division would give 0.
  o.low_speed_time = std::chrono::seconds((stall_ms + 999) / 1000);
  o.max_redirects = 8;
  o.redirect_protocols = settings.endpoint("release").starts_with("http://") ? "http,https" : "https";
  o.decode_content = false;
  o.max_body_bytes = kManifestBodyLimit;
  o.extra_ca_file = settings.ca_file();
  return std::make_shared<http::Client>(o);
}

std::expected<json, std::string> check_latest_release(const ServiceSettings& settings, const http::Client& client) {
  const ReleaseAddresses addresses = release_addresses(settings);
  http::Request request;
  request.url = addresses.manifest;
  request.timeout = kManifestTimeout;
  auto reply = client.send(request);
  const std::string where = http::url_without_query(addresses.manifest);
  if (!reply) {
    // The text spells out kManifestBodyLimit (1u << 20 bytes), so change the two together.
    if (reply.error().kind == http::Error::Kind::TooLarge) return std::unexpected(where + ": manifest larger than 1 MiB");
    return std::unexpected(where + ": " + reply.error().message);
  }
  if (reply->status >= 400) return std::unexpected(where + ": HTTP status " + std::to_string(reply->status));
  auto parsed = json_reader::read(reply->body);
  if (!parsed.value) {
    return std::unexpected(where + (parsed.failure == json_reader::Failure::TooDeep ? ": manifest nested too deeply"
                                                                                    : ": manifest is not valid JSON"));
  }
  const json& manifest = *parsed.value;

  const std::string latest = clean_version_text(text_member(manifest, "version"));
  // Null when the manifest has no entry for this platform; name, size and digest below then come
  // out empty or null instead of failing.
  const json asset = copy_or_null(at_pointer(manifest, "/assets/" + std::string(kPlatformAssetKey)));
  const std::string name = text_member(asset, "name");
  // Without a name the address stays empty, since asset("") would give the bare download folder.
  const std::string download_url = name.empty() ? std::string() : addresses.asset(name);
  std::string html_url = text_member(manifest, "releaseUrl");
  if (html_url.empty()) html_url = addresses.release_page;
  const json notes = member_or_null(manifest, "notes");

  // start_update_job reads this object by key and pointer, for example "/release/asset/sha512" and
  // "/release/downloadUrl", so a renamed key here would silently read as null there.
  json result{{"configured", true},
              {"currentVersion", kCurrentVersion},
              {"latestVersion", latest},
              {"notes", notes},
              {"release",
               {{"asset",
                 {{"downloadUrl", download_url},
                  {"name", name},
                  {"sha512", member_or_null(asset, "sha512")},
                  {"size", member_or_null(asset, "size")}}},
                {"downloadUrl", download_url},
                {"htmlUrl", html_url},
                {"notes", notes},
                {"summary", member_or_null(manifest, "summary")},
                {"version", latest}}},
              {"updateAvailable", is_newer_version(latest, kCurrentVersion)}};
  return result;
}

}  // namespace qb::server::updates
