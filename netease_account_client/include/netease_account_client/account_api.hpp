#pragma once
// One method per NetEase web-API call the system makes. Each builds one request, sends it
// and answers the reply body; reading it as JSON is the caller's part (a body that is not
// JSON is the caller's ApiErr::DeserializeErr).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "netease_account_client/api_client.hpp"
#include "netease_account_client/api_error.hpp"
#include "netease_account_client/request.hpp"
#include "netease_account_client/routes.hpp"

namespace qb::account {

using ApiResult = std::expected<std::string, ApiErr>;

enum class ResourceKind : std::uint8_t { Song = 0, Mv = 1, Playlist = 2, Album = 3, RadioProgram = 4, Video = 5, Event = 6 };

// Comment-thread prefix of a resource kind; any value past the table is an event.
std::string_view map_resource_code(ResourceKind kind);
nlohmann::json limit_offset(std::uint64_t limit, std::uint64_t offset);

class AccountApi {
 public:
  // A client over the cookie file at cookie_path. Never fails: a missing or unreadable file
  // gives an empty jar. `http` shares an HTTP client's connections; by default one is built.
  static AccountApi create(std::filesystem::path cookie_path, std::shared_ptr<const ServiceSettings> settings,
                           std::shared_ptr<const http::Client> http = nullptr);
  explicit AccountApi(ApiClient client) : client_(std::move(client)) {}

  ApiClient& client() { return client_; }
  const ApiClient& client() const { return client_; }

  // `extra`: an optional object merged into the parameters (null or not an object: nothing).
  ApiResult login_status();
  ApiResult user_audio(std::uint64_t user_id);
  ApiResult dj_program(std::uint64_t radio_id, const nlohmann::json& extra = nullptr);
  ApiResult cloudsearch(std::string_view keywords, const nlohmann::json& extra = nullptr);
  ApiResult playlist_detail(std::uint64_t playlist_id, const nlohmann::json& extra = nullptr);
  ApiResult song_detail(std::span<const std::uint64_t> ids);
  ApiResult vip_info(const nlohmann::json& user_id);
  ApiResult artist_songs(std::uint64_t artist_id, const nlohmann::json& extra = nullptr);
  ApiResult comment_new(std::uint64_t resource_id, ResourceKind kind, std::uint64_t page_size, std::uint64_t page_no,
                        std::uint64_t sort_type, std::uint64_t cursor, bool show_inner);
  ApiResult user_playlist(std::uint64_t user_id, const nlohmann::json& extra = nullptr);
  ApiResult likelist(std::uint64_t user_id);
  ApiResult song_url_v1(std::string_view ids, std::string_view level);
  ApiResult playlist_create(std::string_view name, std::uint64_t privacy);
  ApiResult playlist_tracks(std::string_view op, std::uint64_t playlist_id, std::span<const std::uint64_t> track_ids);
  ApiResult like(std::uint64_t song_id, const nlohmann::json& extra = nullptr);

  // Route names the methods above use.
  static std::span<const std::string_view> route_names();

 private:
  std::expected<ApiRequestBuilder, ApiErr> start(std::string_view route) const;
  ApiResult send(ApiRequestBuilder&& builder);

  ApiClient client_;
};

}  // namespace qb::account
