/*
 * Writes login tokens as Cookie header text and reads a NetEase token back from Set-Cookie
 * headers. The one-argument parse_login_token passes the current Unix time to the other overload,
 * whose result depends on its arguments alone.
 */
#include <chrono>

#include "music_client/token.hpp"
#include "quillbeat/common/set_cookie.hpp"

namespace qb::music {
namespace {

// 9999-12-31T23:59:59Z: the last instant a cookie expiry is kept for.
constexpr std::int64_t kLatestExpiry = 253402300799;

// A header holding any byte besides tab and printable ASCII is skipped whole, so its cookie counts
// as absent.
bool is_cookie_header_text(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

}  // namespace

std::string NeteaseLoginToken::to_refresh_cookie() const {
  return "MUSIC_U=" + music_u + "; MUSIC_R_U=" + music_r_u + "; __csrf=" + csrf;
}

// The same key goes out under two cookie names.
std::string TencentLoginToken::to_cookie() const {
  return "uin=" + std::to_string(musicid) + "; qqmusic_key=" + musickey + "; qm_keyst=" + musickey +
         "; tmeLoginType=" + std::to_string(login_type);
}

Platform token_platform(const LoginToken& token) {
  return std::holds_alternative<NeteaseLoginToken>(token) ? Platform::Netease : Platform::Tencent;
}

std::optional<NeteaseLoginToken> parse_login_token(const http::Headers& headers) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return parse_login_token(headers, now.count());
}

std::optional<NeteaseLoginToken> parse_login_token(const http::Headers& headers, std::int64_t now) {
  std::optional<std::string> music_u, music_r_u, csrf;
  std::optional<std::int64_t> expires_at;
  for (std::string_view header : headers.all("set-cookie")) {
    if (!is_cookie_header_text(header)) continue;
    auto cookie = http::parse_set_cookie(header);
    if (!cookie) continue;
    if (cookie->name == "MUSIC_U") {
      music_u = std::move(cookie->value);
    } else if (cookie->name == "MUSIC_R_U") {
      music_r_u = std::move(cookie->value);
    } else if (cookie->name == "__csrf") {
      csrf = std::move(cookie->value);
      // Of several cookies with one name the last wins. Clearing the expiry keeps an earlier
      // __csrf cookie's date from sticking to a later one that has none.
      expires_at.reset();
      if (cookie->max_age) {
        // Max-Age takes precedence over Expires. Subtracting before comparing avoids overflow in
        // the sum: now = 1000 and a Max-Age of 60 give 1060, while an age reaching past the limit
        // leaves the token without an expiry.
        if (now <= kLatestExpiry && *cookie->max_age <= kLatestExpiry - now) expires_at = now + *cookie->max_age;
      } else if (cookie->expires) {
        expires_at = cookie->expires;
      }
    }
  }
  if (!music_u || !csrf) return std::nullopt;
  NeteaseLoginToken token;
  token.expires_at = expires_at;
  // MUSIC_R_U may be missing, and MUSIC_U then stands in for it. This copy has to be made before
  // the next line moves music_u away.
  token.music_r_u = music_r_u ? std::move(*music_r_u) : *music_u;
  token.music_u = std::move(*music_u);
  token.csrf = std::move(*csrf);
  return token;
}

}  // namespace qb::music
