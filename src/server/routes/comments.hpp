#pragma once

#include <nlohmann/json.hpp>

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// GET /api/song/comments: one page of a NetEase song's comments through the account client.
Response song_comments(const StatePtr& state, Request& request);
// GET /api/qq/song/comments: the first page of a QQ Music song's comments (public CGI, no login).
Response qq_song_comments(const StatePtr& state, Request& request);

// One comment as the page reads it (CommentJson), from either service's comment object.
nlohmann::json map_ncm_comment(const nlohmann::json& comment);
nlohmann::json map_qq_comment(const nlohmann::json& comment);

}  // namespace qb::server
