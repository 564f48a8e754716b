#pragma once

#include <expected>

#include "music_client/error.hpp"
#include "music_client/token.hpp"

namespace qb::music::detail {

// The token of the asked service (nullptr without one), or the platform-mismatch error.
std::expected<const NeteaseLoginToken*, MusicClientError> netease_token(const LoginToken* token);
std::expected<const TencentLoginToken*, MusicClientError> tencent_token(const LoginToken* token);

}  // namespace qb::music::detail
