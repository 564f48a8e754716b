#pragma once
// Login tokens of both services: what a QR login yields, what the server stores as cookie
// text, and what every operation takes to make a logged-in request.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "music_client/types.hpp"
#include "quillbeat/common/http_client.hpp"

namespace qb::music {

struct NeteaseLoginToken {
  std::optional<std::int64_t> expires_at;  // Unix seconds, from the "__csrf" cookie
  std::string music_u;
  std::string music_r_u;
  std::string csrf;

  // "MUSIC_U=…; MUSIC_R_U=…; __csrf=…"
  std::string to_refresh_cookie() const;
};

struct TencentLoginToken {
  std::optional<std::int64_t> expires_at;  // Unix seconds
  std::string musickey;                    // as received, not trimmed
  std::string refresh_token;
  std::string refresh_key;
  std::uint64_t musicid = 0;  // the QQ account number; never 0 in a token built from a login
  std::uint64_t login_type = 0;

  // "uin=…; qqmusic_key=…; qm_keyst=…; tmeLoginType=…"
  std::string to_cookie() const;
};

using LoginToken = std::variant<NeteaseLoginToken, TencentLoginToken>;

Platform token_platform(const LoginToken& token);

// Reads the NetEase login cookies from the Set-Cookie headers of a reply. Nothing when
// "MUSIC_U" or "__csrf" is missing. `now` is the current Unix time in seconds (for Max-Age).
std::optional<NeteaseLoginToken> parse_login_token(const http::Headers& headers);
std::optional<NeteaseLoginToken> parse_login_token(const http::Headers& headers, std::int64_t now);

}  // namespace qb::music
