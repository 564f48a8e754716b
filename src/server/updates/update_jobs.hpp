#pragma once
// Update jobs: one background download of the release's installer per job, recorded in the
// in-memory table `ApiState::update_jobs` for the page to poll.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "state/api_state.hpp"

namespace qb::server::updates {

inline constexpr std::size_t kMaxActiveJobs = 2;
inline constexpr std::size_t kMaxFinishedJobs = 20;
inline constexpr std::uint64_t kFinishedJobLifetimeMs = 86'400'000;

using UpdateJobTable = std::unordered_map<std::string, nlohmann::json>;

struct JobRefusal {
  int status = 0;
  std::string error;
};

// Runs the release check and answers the new job (its download started in the background),
// the active job of the same version, or why none was started.
std::expected<nlohmann::json, JobRefusal> start_update_job(const StatePtr& state);

// The job with this id, else the most recently created one; nothing when the table is empty.
std::optional<nlohmann::json> find_update_job(const StatePtr& state, const std::string* id);

bool is_active_job(const nlohmann::json& job);
// Drops finished jobs older than a day, then the oldest finished ones beyond 20.
void prune_update_jobs(UpdateJobTable& table, std::uint64_t now_ms);

}  // namespace qb::server::updates
