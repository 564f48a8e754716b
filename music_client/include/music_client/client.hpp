#pragma once
// The client library's entry object: one per process, shared by every route handler. Its
// operations are blocking calls that may run on any number of threads at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "music_client/error.hpp"
#include "music_client/qr_login.hpp"
#include "music_client/results.hpp"
#include "music_client/song.hpp"
#include "music_client/token.hpp"
#include "music_client/types.hpp"
#include "quillbeat/common/service_settings.hpp"

namespace qb::music {

// One started QR-code login (music_client/qr_login.hpp).
struct LoginSession;

namespace detail {
struct Core;
}

struct MusicClientOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds timeout{15'000};  // from sending until the whole body is read
  // Replies are kilobytes; a larger one is refused unread (a request error) rather than parsed.
  std::size_t max_reply_bytes = 4u << 20;
};

// Absent, empty or all-white-space gives MissingId / MissingKeyword; otherwise the text as
// given, untrimmed.
std::expected<std::string_view, MusicClientError> require_id(std::optional<std::string_view> id);
std::expected<std::string_view, MusicClientError> require_keyword(std::optional<std::string_view> keyword);

class MusicClient {
 public:
  // Builds both HTTP clients. Fails (with a text naming the setting) when a protocol constant
  // has the wrong shape or the HTTP machinery cannot be set up.
  static std::expected<std::shared_ptr<MusicClient>, std::string> create(std::shared_ptr<const ServiceSettings> settings,
                                                                         MusicClientOptions options = {});
  ~MusicClient();
  MusicClient(const MusicClient&) = delete;
  MusicClient& operator=(const MusicClient&) = delete;

  // Each operation checks its arguments first, then that a given token belongs to the asked
  // service, and only then sends its one request. Transport failures, time-outs and replies
  // that do not decode are MusicClientError::Request; the HTTP status is not examined.

  std::expected<SearchSongResult, MusicClientError> search_songs(Platform platform,
                                                                 std::optional<std::string_view> keyword,
                                                                 std::uint64_t offset, std::uint64_t limit,
                                                                 const LoginToken* token = nullptr) const;
  std::expected<LyricResult, MusicClientError> get_lyric(Platform platform, std::optional<std::string_view> id,
                                                         const LoginToken* token = nullptr) const;
  std::expected<UrlResult, MusicClientError> get_song_url(Platform platform, std::optional<std::string_view> id,
                                                          Quality quality, const LoginToken* token = nullptr) const;
  // Offset and limit are accepted and not used: the services do not page these.
  std::expected<RecommendPlaylistResult, MusicClientError> recommend_playlists(Platform platform,
                                                                               const LoginToken* token,
                                                                               std::uint64_t offset,
                                                                               std::uint64_t limit) const;
  std::expected<ToplistListResult, MusicClientError> get_toplists(Platform platform, const LoginToken* token,
                                                                  std::uint64_t offset, std::uint64_t limit) const;
  std::expected<ArtistDetailResult, MusicClientError> get_artist_detail(Platform platform,
                                                                        std::optional<std::string_view> id,
                                                                        std::uint64_t offset, std::uint64_t limit,
                                                                        const LoginToken* token = nullptr) const;

  // Starts a QR-code login: asks the service for a code and answers its image and key. For
  // QQ Music the session also carries the login push channel (not connected yet).
  std::expected<LoginSession, MusicClientError> create_qr_login(Platform platform) const;
  // Polls a login as far as it has come. NetEase: one request. QQ Music: waits on the push
  // channel under the session's own lock, within the check budget, retrying transient
  // failures; a confirmed login ends with the login request. Uses the session's client.
  static std::expected<QrLoginStatus, MusicClientError> check_qr_login(const LoginSession& session);

  // The request machinery shared by the operations (internal).
  const detail::Core& core() const { return *core_; }

 private:
  explicit MusicClient(std::unique_ptr<detail::Core> core);
  std::unique_ptr<detail::Core> core_;
};

}  // namespace qb::music
