#pragma once
// GET "/api/podcast/dj-beatmap": the beat map of a long podcast episode, made on the server.

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

inline constexpr std::uint64_t kDjAudioLimit = 268'435'456;  // 256 MiB
// Analyses that may run at once; the page asks for two per episode.
inline constexpr int kDjConcurrentAnalyses = 2;

Response podcast_dj_beatmap(const StatePtr& state, Request& request);

}  // namespace qb::server
