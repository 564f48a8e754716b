#pragma once
// Kugou song addresses: the quality ladder over the song's per-quality hashes, the keyed
// tracker request and the play address in its reply.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/api_state.hpp"

namespace qb::server {

// The words tried for a requested quality, best first; matched exactly (case matters).
// Anything outside the ladder gives {"standard"}.
std::vector<std::string_view> kugou_quality_ladder(std::string_view requested);

struct KugouResolvedQuality {
  std::string level;  // the ladder word that gave a hash, else the requested word itself
  std::string hash;   // that hash trimmed and upper-cased, else the page's upper-cased hash
};

// The first ladder word whose member of `quality_hashes` (an object, else ignored) is a
// non-blank string.
KugouResolvedQuality resolve_kugou_quality(std::string_view requested, const nlohmann::json& quality_hashes,
                                           const std::string& upper_hash);

// MD5 hex of hash + salt + appid + mid + user id.
std::string kugou_tracker_key(std::string_view hash, std::string_view salt, std::string_view mid,
                              std::string_view user_id);

// The play address of a tracker reply: inside "data" when the reply has that member, else the
// reply itself; "play_url", "play_backup_url", "url", "src", "backup_url" in order; a
// non-blank string, or an array whose first string element is non-blank. Returned unchanged,
// surrounding white space included; empty when none.
std::string kugou_playable_url(const nlohmann::json& reply);

// GET with the Android user agent and the play cookie; the body read in its charset, the
// tracker's result markers removed, trimmed and parsed (JSON null when it is not JSON).
// Fails on transport errors and statuses 400 to 599.
std::expected<nlohmann::json, std::string> kugou_fetch_text(const std::string& play_cookie, const ApiState& state,
                                                            const std::string& url);

}  // namespace qb::server
