#pragma once
// Kugou lyrics: a search by hash on the lyrics host, then the download of the first
// candidate's LRC text, which arrives Base64-encoded.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "state/api_state.hpp"

namespace qb::server {

// "/search?ver=1&man=yes&client=pc&hash=H[&duration=D]" on the lyrics host.
std::string kugou_lyric_search_url(const ApiState& state, const std::string& upper_hash,
                                   const std::optional<std::string>& duration);
// "/download?ver=1&client=pc&id=I&accesskey=K&fmt=lrc&charset=utf8" on the lyrics host.
std::string kugou_lyric_download_url(const ApiState& state, const std::string& id, const std::string& accesskey);

// A GET with the server's client: the reply as JSON (null when the body is not JSON), or the
// error text of a transport failure or a status from 400 to 599.
std::expected<nlohmann::json, std::string> kugou_lyric_get(const ApiState& state, const std::string& url);

// The content with all white space removed, read as strict Base64 of UTF-8; the content
// exactly as received when either step fails.
std::string kugou_decode_lyric(const std::string& content);

}  // namespace qb::server
