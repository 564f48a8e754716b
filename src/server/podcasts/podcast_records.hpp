#pragma once
// The page's podcast records made from NetEase replies: a radio (`PodcastJson`) and a
// programme in the episode form of a song. Each member takes the first of its sources that is
// present, whatever its value: a present null stops the search.

#include <nlohmann/json.hpp>

namespace qb::server::podcasts {

// "id", "rid", "name", "cover", "desc", "djName", "category", "programCount", "subCount".
nlohmann::json map_podcast_radio(const nlohmann::json& radio);
// "type" and "source" "podcast", "id" (the main track's song id), "programId", "radioId",
// "name", "artist", "album", "cover", "duration" (ms), "fee", "desc", "createTime".
nlohmann::json map_podcast_program(const nlohmann::json& program);

// Each element mapped, same order, same length; a value that is no array gives [].
nlohmann::json map_radios(const nlohmann::json* list);
nlohmann::json map_programs(const nlohmann::json* list);

}  // namespace qb::server::podcasts
