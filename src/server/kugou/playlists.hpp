#pragma once
// The user's own Kugou playlists as the page's common playlist record.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cookie_map.hpp"
#include "kugou/gateway.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// {"cover", "creator", "id", "name", "provider", "source", "trackCount", "type"} of one
// playlist object of Kugou's reply; a value that is not an object gives the defaults
// ("酷狗歌单", "酷狗音乐", empty id and cover, 0 tracks).
nlohmann::json map_kugou_playlist(const nlohmann::json& playlist);
std::vector<nlohmann::json> collect_kugou_playlists(const std::vector<nlohmann::json>& playlists);

// The list route reads the account more widely than kugou_credentials: user id from
// "userid", "user_id", "uid", "KugooID", "kugou_id", "kugouid", "kg_uid"; token from "token",
// "user_token", "access_token", "key", "KuGoo", "t" (first present name decides).
std::string kugou_playlist_user_id(const CookieMap& cookies);
std::string kugou_playlist_token(const CookieMap& cookies);

// The gateway call of the list request (first page of 200).
KugouGatewayCall kugou_user_playlists_call(const ApiState& state, const std::string& user_id,
                                           const std::string& token);

}  // namespace qb::server
