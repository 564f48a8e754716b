#include "accounts/login_status.hpp"

#include <initializer_list>

#include "accounts/cookie_store.hpp"
#include "accounts/membership.hpp"
#include "core/cookie_map.hpp"
#include "core/json_reply.hpp"
#include "qq/cookie.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const std::string* first_present(const CookieMap& cookies, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (auto it = cookies.find(name); it != cookies.end()) return &it->second;
  return nullptr;
}

// The first present name decides; a default replaces a missing or blank value.
std::string nickname_of(const CookieMap& cookies, std::initializer_list<std::string_view> names,
                        std::string_view fallback) {
  const std::string* raw = first_present(cookies, names);
  std::string cleaned = raw ? trimmed_string(*raw) : std::string();
  return cleaned.empty() ? std::string(fallback) : cleaned;
}

std::string avatar_of(const CookieMap& cookies, std::initializer_list<std::string_view> names) {
  const std::string* raw = first_present(cookies, names);
  return raw ? trimmed_string(*raw) : std::string();
}

}  // namespace

std::string trimmed_string(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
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
  return std::string(text::trim(text::to_valid_utf8(decoded)));
}

nlohmann::json login_status_value_for(std::string_view cookie_text, Provider provider) {
  const CookieMap cookies = parse_cookie_map(cookie_text);
  bool logged_in = false;
  bool playback_key_ready = true;
  std::string user_id, nickname, avatar;
  std::uint64_t vip_type = 0;

  if (provider == Provider::netease) {
    logged_in = cookies.contains(std::string_view("MUSIC_U"));
  } else if (provider == Provider::qq) {
    const std::string uin = qq_uin(cookies);
    const bool has_key = !qq_playback_key(cookies).empty();
    logged_in = !uin.empty() && has_key;
    playback_key_ready = has_key;
    user_id = uin;
    nickname = nickname_of(cookies, {"nickname", "nick", "qq_nickname"}, "QQ 音乐");
    avatar = avatar_of(cookies, {"qqmusic_avatar", "avatar", "avatarUrl", "headpic"});
  } else if (provider == Provider::kugou) {
    const std::string* account = first_present(cookies, {"userid", "user_id", "uid", "KugooID"});
    const std::string* token = first_present(cookies, {"token", "user_token", "access_token", "KuGoo", "t"});
    logged_in = account && token;
    if (account) user_id = *account;
    nickname = nickname_of(cookies, {"nickname", "nick", "username", "user_name"}, "酷狗音乐用户");
    avatar = avatar_of(cookies, {"avatar", "pic", "img", "icon", "headpic", "user_pic"});
    if (const std::string* vip = first_present(cookies, {"vipType", "vip_type", "viptype"}))
      vip_type = text::parse_u64(*vip).value_or(0);
  }

  nlohmann::json record =
      membership_json(vip_type, vip_type != 0 ? VipLevel::Vip : VipLevel::None,
                      vip_type != 0 ? kKugouLabelVip : kKugouLabelNone);
  record["provider"] = provider_name(provider);
  record["source"] = provider_name(provider);
  record["loggedIn"] = logged_in;
  record["hasCookie"] = !cookie_text.empty();
  record["userId"] = std::move(user_id);
  record["nickname"] = std::move(nickname);
  record["avatar"] = std::move(avatar);
  record["playbackKeyReady"] = playback_key_ready;
  return record;
}

Response login_status_response(const StatePtr& state, Provider provider) {
  const std::string cookie = state->cookie(provider);
  return json_response(login_status_value_for(cookie, provider));
}

}  // namespace qb::server
