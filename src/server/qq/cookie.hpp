#pragma once
// The QQ Music login read from the stored QQ cookie: which cookie names hold the account
// number, the music key and the playback key, in which order they are tried, and how the
// account number is cleaned. Pure functions over text; none fails.
//
// Key lists take the value of the first name present in the map, even when it is empty.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cookie_map.hpp"

namespace qb::server {

// First present of "qm_keyst", "qqmusic_key", "music_key", "p_skey", "skey",
// "psrf_qqaccess_token", "psrf_qqrefresh_token", "wxrefresh_token", "wxskey".
std::string qq_music_key(const CookieMap& cookies);

// First present of "qm_keyst", "qqmusic_key", "music_key", "wxskey": the key songs play with.
std::string qq_playback_key(const CookieMap& cookies);

// The account number: with "login_type" exactly "2" (a WeChat login) the first present of
// "wxuin", "uin", "p_uin", otherwise of "uin", "qqmusic_uin", "wxuin", "p_uin"; then every
// leading "o" and after that every leading "0" removed. Empty when no name is present.
std::string qq_uin(const CookieMap& cookies);

// The same cookie reduced to its ASCII digits with leading zeros removed; a digit text of
// zeros only stays as it is ("000"). Empty when no name is present or it holds no digit.
std::string normalized_qq_uin(const CookieMap& cookies);

// The pieces of a cookie text (split at ";", trimmed) re-emitted as "name=value", in order,
// repeats kept; pieces without "=", with an empty name or value, or named "uin" are dropped.
std::vector<std::string> cookie_pairs_without_uin(std::string_view cookie_text);

// The page's quality word (query "quality", exact and case-sensitive) as the level text of the
// client library's quality tier to ask QQ Music for: "hires", "dolby", "sky", "lossless",
// "jyeffect" -> "lossless"; "320", "exhigh" -> "exhigh"; anything else or nothing -> "standard".
std::string_view qq_quality_level(std::optional<std::string_view> quality);

}  // namespace qb::server
