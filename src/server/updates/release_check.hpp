#pragma once
// The app's own version and the check for a newer release on the release host: the manifest
// "Quillbeat-update.json" of the latest release, its "ios-arm64" asset and the version compare.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillbeat/app_version.hpp"
#include "quillbeat/common/http_client.hpp"
#include "quillbeat/common/service_settings.hpp"

namespace qb::server::updates {

inline constexpr std::string_view kAppName = "quillbeat";
inline constexpr std::string_view kProductName = "Quillbeat";
inline constexpr std::string_view kCurrentVersion = kAppVersion;
inline constexpr std::string_view kPlatformAssetKey = "ios-arm64";
inline constexpr std::size_t kManifestBodyLimit = 1u << 20;

// {"name", "productName", "update": {...}, "version"}.
nlohmann::json app_version_json(const ServiceSettings& settings);

struct ReleaseAddresses {
  std::string manifest;
  std::string release_page;
  // The download address of an asset; its name goes in as one percent-encoded path segment.
  std::string asset(std::string_view name) const;
  std::string download_base;  // ".../releases/latest/download/"
};
ReleaseAddresses release_addresses(const ServiceSettings& settings);

// The client for the manifest and the installer: connect time-out and low-speed abort from
// "update_timings_ms", no whole-request time-out (set one per request), redirects only to
// https (and to http too while the release host itself is plain http, as test fakes are).
std::shared_ptr<http::Client> make_update_client(const ServiceSettings& settings);

// The release check: a `ReleaseCheckJson` or the failure's text (host, path and status only).
std::expected<nlohmann::json, std::string> check_latest_release(const ServiceSettings& settings,
                                                                const http::Client& client);

}  // namespace qb::server::updates
