#pragma once
// QQ Music playlist songs as the page's song record.

#include <string_view>

#include <nlohmann/json.hpp>

namespace qb::server {

// One item of a playlist's song list as the page's song object. `picture_base` is the QQ
// Music picture host the album-art address is built on.
nlohmann::json map_qq_playlist_track(const nlohmann::json& item, std::string_view picture_base);

}  // namespace qb::server
