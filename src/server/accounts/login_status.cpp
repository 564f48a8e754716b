/*
 * Turns what was read from a stored cookie into the shared login-status JSON. cookie_nickname and
 * cookie_avatar take the first cookie value present and clean it with trimmed_string;
 * cookie_login_record lays the fields of a CookieLogin over a membership record. No state is kept
 * between calls.
 */
#include "accounts/login_status.hpp"

#include "accounts/membership.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string trimmed_string(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound keeps both digits inside the text: "%41" becomes "A", while a cut-off "%4" is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded.push_back(static_cast<char>(hi << 4 | lo));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  // UTF-8 repair waits until the escapes are decoded, since one character may span several:
  // "%E4%BD%A0" is three bytes of one. Trimming last also removes spaces that came as "%20".
  return std::string(text::trim(text::to_valid_utf8(decoded)));
}

std::string cookie_nickname(const CookieMap& cookies, std::initializer_list<std::string_view> names,
                            std::string_view fallback) {
  const std::string* raw = first_cookie_value(cookies, names);
  std::string cleaned = raw ? trimmed_string(*raw) : std::string();
  // Tested after cleaning, so a value of only "%20" also gets the fallback.
  return cleaned.empty() ? std::string(fallback) : cleaned;
}

std::string cookie_avatar(const CookieMap& cookies, std::initializer_list<std::string_view> names) {
  const std::string* raw = first_cookie_value(cookies, names);
  return raw ? trimmed_string(*raw) : std::string();
}

nlohmann::json cookie_login_record(Provider provider, std::string_view cookie_text, CookieLogin login) {
  nlohmann::json record =
      membership_json(login.vip_type, login.vip_type != 0 ? VipLevel::Vip : VipLevel::None,
                      login.vip_type != 0 ? kKugouLabelVip : kKugouLabelNone);
  record["provider"] = provider_name(provider);
  record["source"] = provider_name(provider);
  record["loggedIn"] = login.logged_in;
  record["hasCookie"] = !cookie_text.empty();
  record["userId"] = std::move(login.user_id);
  record["nickname"] = std::move(login.nickname);
  record["avatar"] = std::move(login.avatar);
  record["playbackKeyReady"] = login.playback_key_ready;
  return record;
}

}  // namespace qb::server
