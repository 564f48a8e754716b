#pragma once
// The server's one shared state. Built once by run_api_server; every handler gets a clone
// of the handle. Mutable members sit behind their own locks. It sits above the stores it
// holds (accounts/, core/) and below the services and routes that use it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "accounts/cookie_store.hpp"
#include "accounts/login_sessions.hpp"
#include "accounts/provider.hpp"
#include "core/data_paths.hpp"
#include "core/server_log.hpp"
#include "core/state_ptr.hpp"
#include "music_client/client.hpp"
#include "quillbeat/common/http_client.hpp"
#include "quillbeat/common/service_settings.hpp"

namespace qb::server {

// The one entry of the Kugou membership cache: the cookie text it was fetched for, when, and
// the membership record.
struct KugouVipCacheEntry {
  std::string cookie;
  std::uint64_t fetched_ms = 0;
  nlohmann::json membership;
};

struct ApiState {
  std::shared_ptr<music::MusicClient> music_client;
  // API requests: 10 s to connect, 30 s in all, content decoding.
  std::shared_ptr<http::Client> http_client;
  // Media streams: bytes passed through undecoded, no total time-out, a low-speed abort.
  std::shared_ptr<http::Client> media_client;

  std::filesystem::path public_dir;
  DataPaths paths;

  // Each provider's stored cookie text (empty: no login), mirrored in its file.
  CookieStore cookies;

  LoginSessions login_sessions;

  mutable std::shared_mutex kugou_vip_mutex;
  std::optional<KugouVipCacheEntry> kugou_vip_cache;

  mutable std::shared_mutex update_jobs_mutex;
  std::unordered_map<std::string, nlohmann::json> update_jobs;

  // Hosts and protocol constants of the outside services.
  std::shared_ptr<const ServiceSettings> settings;
  // "http://127.0.0.1:PORT", the only origin allowed to change state.
  std::string own_origin;

  ServerLog log;

  // A copy of the provider's stored cookie text (empty when none).
  std::string cookie(Provider provider) const { return cookies.text(provider); }
};

}  // namespace qb::server
