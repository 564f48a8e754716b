/*
 * Runs installer downloads on detached threads and keeps their progress as JSON objects in a table
 * shared through ApiState. start_update_job checks the release, records a queued job and starts
 * the thread, which moves it to downloading and then to ready or error. Each access to the table
 * happens under update_jobs_mutex, while network and disk work stays outside it. Finished jobs are
 * pruned whenever a job is about to be added or is looked up, so no timer is needed.
 */
#include "updates/update_jobs.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/json_pick.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/text.hpp"
#include "updates/release_check.hpp"
#include "updates/verified_download.hpp"

namespace qb::server::updates {
namespace {

using json = nlohmann::json;

// A job without a usable "createdAt" counts as 0, the oldest, and so is the first to go when
// finished jobs are trimmed.
std::uint64_t created_at(const json& job) { return non_negative_integer(member(job, "createdAt")).value_or(0); }

json pointer_or_null(const json& value, const char* pointer) { return copy_or_null(at_pointer(value, pointer)); }

// Changes the job under the table lock, when it is still in the table.
template <class F>
void update_job(ApiState& state, const std::string& id, F&& change) {
  // The change runs with the mutex held, so it must be short and must not call update_job again.
  std::unique_lock lock(state.update_jobs_mutex);
  auto it = state.update_jobs.find(id);
  if (it != state.update_jobs.end()) change(it->second);
}

// Takes its arguments by value because the thread outlives the call that started it; the shared
// state pointer keeps the table and mutex alive.
void run_update_download_job(StatePtr state, std::string id, std::string url, std::string file_name,
                             ExpectedFile expected) {
  update_job(*state, id, [](json& job) {
    job["status"] = "downloading";
    job["message"] = "正在下载完整安装包";
  });
  auto client = make_update_client(*state->settings);
  auto outcome = download_verified(
      *client, url, state->paths.updates_dir / "downloads", file_name, expected,
      [&](std::uint64_t received, std::uint64_t total) {
        update_job(*state, id, [&](json& job) {
          job["received"] = received;
          job["total"] = total;
          // Splitting quotient and remainder avoids computing received * 100, which could
          // overflow. With 250 of 1000 this is 0 + 25000 / 1000 = 25. The cap of 99 leaves 100 to
          // the ready state, and an unknown total shows 1.
          job["progress"] = total == 0 ? 1 : std::min<std::uint64_t>(received / total * 100 + received % total * 100 / total, 99);
          job["updatedAt"] = unix_now_ms();
        });
      });
  update_job(*state, id, [&](json& job) {
    if (outcome) {
      job["status"] = "ready";
      job["progress"] = 100;
      job["received"] = outcome->bytes;
      job["filePath"] = text::to_valid_utf8(outcome->path.string());
      // Without a digest in the manifest nothing vouches for the bytes: the job says so, and
      // the page does not open such a file.
      job["message"] = outcome->verified ? "安装包已下载" : "安装包已下载（未校验）";
      job["verified"] = outcome->verified;
    } else {
      job["ok"] = false;
      job["status"] = "error";
      job["error"] = outcome.error();
      job["message"] = "下载失败";
    }
    // Pruning measures a finished job's age from this time, so its day starts when the download
    // ends.
    job["updatedAt"] = unix_now_ms();
  });
}

}  // namespace

// A missing or unknown status counts as finished, which makes such a job open to pruning.
bool is_active_job(const json& job) {
  auto it = job.find("status");
  return it != job.end() && it->is_string() && (*it == "queued" || *it == "downloading");
}

// The caller must hold update_jobs_mutex. Active jobs are never dropped, whatever their age.
void prune_update_jobs(UpdateJobTable& table, std::uint64_t now_ms) {
  std::erase_if(table, [&](const auto& entry) {
    if (is_active_job(entry.second)) return false;
    const auto at = non_negative_integer(member(entry.second, "updatedAt"));
    // A time ahead of the clock gives age 0 instead of wrapping to a huge unsigned value; a
    // missing one gives now_ms, which on a Unix clock is far beyond the lifetime.
    const std::uint64_t age = !at ? now_ms : (*at > now_ms ? 0 : now_ms - *at);
    return age > kFinishedJobLifetimeMs;
  });
  std::vector<std::pair<std::uint64_t, std::string>> finished;
  for (const auto& [id, job] : table)
    if (!is_active_job(job)) finished.emplace_back(created_at(job), id);
  if (finished.size() <= kMaxFinishedJobs) return;
  std::stable_sort(finished.begin(), finished.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Sorted oldest first, so with 23 finished jobs the indexes 0, 1 and 2 are erased and 20 remain.
  for (std::size_t i = 0; i + kMaxFinishedJobs < finished.size(); ++i) table.erase(finished[i].second);
}

std::expected<json, JobRefusal> start_update_job(const StatePtr& state) {
  // The release check runs before the lock is taken, so a slow host does not block pages polling
  // the table.
  auto client = make_update_client(*state->settings);
  auto check = check_latest_release(*state->settings, *client);
  if (!check) return std::unexpected(JobRefusal{502, check.error()});
  const json& release = *check;
  if (release.value("updateAvailable", json()) != json(true))
    return std::unexpected(JobRefusal{400, "NO_UPDATE_AVAILABLE"});

  const json url_value = pointer_or_null(release, "/release/downloadUrl");
  const std::string url = url_value.is_string() ? url_value.get<std::string>() : std::string();
  const std::string file_name = update_file_name(pointer_or_null(release, "/release/asset/name"));
  const json latest = release.value("latestVersion", json());
  const std::string version = latest.is_string() ? latest.get<std::string>() : std::string();
  const json size = pointer_or_null(release, "/release/asset/size");
  const ExpectedFile expected = expected_file(size, pointer_or_null(release, "/release/asset/sha512"));

  const std::string id = crypto::random_uuid_v4();
  const std::uint64_t now = unix_now_ms();
  json job{{"ok", true},
           {"id", id},
           {"status", "queued"},
           {"progress", 0},
           {"received", 0},
           {"total", size},
           {"speedBps", 0},
           {"etaSeconds", 0},
           {"mode", "installer"},
           {"message", "准备下载完整安装包"},
           {"fileName", file_name},
           {"filePath", ""},
           {"version", version},
           {"releaseUrl", pointer_or_null(release, "/release/htmlUrl")},
           {"verified", false},
           {"createdAt", now},
           {"updatedAt", now}};
  {
    // Duplicate search, limit check and insertion share one lock; otherwise two simultaneous
    // requests could both start the same version.
    std::unique_lock lock(state->update_jobs_mutex);
    prune_update_jobs(state->update_jobs, now);
    std::size_t active = 0;
    for (const auto& [_, other] : state->update_jobs) {
      if (!is_active_job(other)) continue;
      auto v = other.find("version");
      // Returned before the limit is tested, so asking again for a version already downloading
      // gets its job, not a 409.
      if (v != other.end() && v->is_string() && *v == version) return other;
      ++active;
    }
    if (active >= kMaxActiveJobs) return std::unexpected(JobRefusal{409, "TOO_MANY_ACTIVE_UPDATE_JOBS"});
    // The job must be in the table before the thread starts, because update_job ignores an id it
    // cannot find.
    state->update_jobs.emplace(id, job);
  }
  std::thread(run_update_download_job, state, id, url, file_name, expected).detach();
  return job;
}

std::optional<json> find_update_job(const StatePtr& state, const std::string* id) {
  std::unique_lock lock(state->update_jobs_mutex);
  prune_update_jobs(state->update_jobs, unix_now_ms());
  if (state->update_jobs.empty()) return std::nullopt;
  if (id) {
    auto it = state->update_jobs.find(*id);
    if (it != state->update_jobs.end()) return it->second;
  }
  const json* newest = nullptr;
  std::uint64_t newest_at = 0;
  for (const auto& [_, job] : state->update_jobs) {
    const std::uint64_t at = created_at(job);
    if (!newest || at > newest_at) {
      newest = &job;
      newest_at = at;
    }
  }
  // Never null here: the table is not empty and the first entry is always taken. The copy is made
  // while the lock is still held.
  return *newest;
}

}  // namespace qb::server::updates
