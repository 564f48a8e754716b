/*
 * Route handlers that turn the results of the update and favicon code into responses. Both
 * job-starting routes go through start_job, and update_status looks a job up by the "id" parameter
 * of the request.
 */
#include "routes/app_updates.hpp"

#include "favicon/favicon.hpp"
#include "core/json_reply.hpp"
#include "updates/release_check.hpp"
#include "updates/update_jobs.hpp"

namespace qb::server {
namespace {

Response start_job(const StatePtr& state) {
  auto job = updates::start_update_job(state);
  // The failure brings its own HTTP status, so start_update_job decides both the code and the
  // error text.
  if (!job) return json_error(job.error().status, json{{"ok", false}, {"error", job.error().error}});
  return json_response(*job);
}

}  // namespace

Response app_version(const StatePtr& state, Request&) {
  return json_response(updates::app_version_json(*state->settings));
}

Response favicon(const StatePtr&, Request&) {
  const auto bytes = favicon_bytes();
  Response r;
  // The length is passed along because icon data may contain zero bytes, at which a plain C string
  // would end.
  r.body.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  r.headers.add("Content-Type", "image/x-icon");
  return r;
}

Response update_latest(const StatePtr& state, Request&) {
  auto client = updates::make_update_client(*state->settings);
  auto release = updates::check_latest_release(*state->settings, *client);
  // A failed check still reports the current version and "updateAvailable" false, so a reader of
  // those members sees no update on offer.
  if (!release)
    return json_error(502, json{{"configured", true},
                                {"currentVersion", updates::kCurrentVersion},
                                {"error", release.error()},
                                {"updateAvailable", false}});
  return json_response(*release);
}

Response update_download(const StatePtr& state, Request&) { return start_job(state); }

Response update_patch(const StatePtr& state, Request&) { return start_job(state); }

Response update_status(const StatePtr& state, Request& request) {
  auto job = updates::find_update_job(state, request.param("id"));
  if (!job) return json_error(404, json{{"ok", false}, {"error", "UPDATE_JOB_NOT_FOUND"}});
  return json_response(*job);
}

}  // namespace qb::server
