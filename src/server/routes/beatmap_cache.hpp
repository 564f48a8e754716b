#pragma once
// The beat-map cache: the page's beat maps kept on disk, one JSON file per cache key.

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// ANY "/api/beatmap/cache": GET looks a map up, POST stores one, other methods get 405.
Response beatmap_cache(const StatePtr& state, Request& request);
// GET "/api/beatmap/cache/status": whether the folder can be used.
Response beatmap_cache_status(const StatePtr& state, Request& request);

}  // namespace qb::server
